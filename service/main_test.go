package main

import "testing"

func TestParseArguments(t *testing.T) {
	good := []string{"run2", "--service-config=/p/service.json", "--service-http-port=3065", "--connected-port=3066"}
	got, err := parseArguments(good)
	if err != nil || got != (arguments{"/p/service.json", 3065, 3066}) {
		t.Fatalf("parseArguments(%q) = %+v, %v", good, got, err)
	}
	for _, args := range [][]string{
		{},
		{"run", "--service-config=/p", "--service-http-port=1", "--connected-port=2"},
		{"run2", "--service-config=/p", "--service-http-port=1"},
		{"run2", "--service-config=/p", "--service-http-port=70000", "--connected-port=2"},
		{"run2", "--service-config=/p", "--service-http-port=-1", "--connected-port=2"},
		{"run2", "--service-config=/p", "--service-http-port=x", "--connected-port=2"},
		{"run2", "--service-config=/p", "--service-http-port=1", "--connected-port=2", "--verbose"},
		{"run2", "--service-config=/p", "--service-http-port=1", "--connected-port=2", "extra"},
	} {
		if got, err := parseArguments(args); err == nil {
			t.Errorf("parseArguments(%q) accepted: %+v", args, got)
		}
	}
}
