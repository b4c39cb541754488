package main

import (
	"encoding/json"
	"net/netip"
	"os"
	"path/filepath"
	"strings"
	"testing"

	"github.com/sagernet/sing-box/common/srs"
	"github.com/sagernet/sing-box/option"
)

func writeFile(t *testing.T, dir, name, content string) string {
	t.Helper()
	path := filepath.Join(dir, name)
	if err := os.WriteFile(path, []byte(content), 0o644); err != nil {
		t.Fatal(err)
	}
	return path
}

// The one rule of a compiled file, read back by the library's own reader.
func readBack(t *testing.T, path string) option.DefaultHeadlessRule {
	t.Helper()
	file, err := os.Open(path)
	if err != nil {
		t.Fatal(err)
	}
	defer file.Close()
	compat, err := srs.Read(file, true)
	if err != nil {
		t.Fatalf("%s: %v", path, err)
	}
	rules := compat.Options.Rules
	if len(rules) != 1 {
		t.Fatalf("%s: %d rules", path, len(rules))
	}
	return rules[0].DefaultOptions
}

func contains(t *testing.T, cidrs []string, address string) bool {
	t.Helper()
	addr := netip.MustParseAddr(address)
	for _, text := range cidrs {
		if netip.MustParsePrefix(text).Contains(addr) {
			return true
		}
	}
	return false
}

func TestGeoipRuleSetsPerListedCode(t *testing.T) {
	dir := t.TempDir()
	// Two adjacent US rows merge; a CN row in between the US ones; IPv6 for both.
	in := geoipInput{
		IPv4: writeFile(t, dir, "v4.csv", "8.8.4.0,8.8.4.255,US\n8.8.8.0,8.8.8.255,US\n8.8.9.0,8.8.9.255,US\n"+
			"114.114.0.0,114.114.255.255,CN\n1.0.1.0,1.0.3.255,CN\n"),
		IPv6:  writeFile(t, dir, "v6.csv", "2001:4860::,2001:4860:ffff:ffff:ffff:ffff:ffff:ffff,US\n240e::,240e:ff:ffff:ffff:ffff:ffff:ffff:ffff,CN\n"),
		Codes: writeFile(t, dir, "codes.txt", "cn\r\n us \r\ngoogle\r\nprivate\r\n\r\n"),
	}
	out := filepath.Join(dir, "geoip")
	subnets := filepath.Join(dir, "geoip_subnets.json")
	written, err := compileGeoip(in, out, subnets)
	if err != nil {
		t.Fatal(err)
	}
	if written != 3 {
		t.Errorf("wrote %d rule sets, want cn, us and private", written)
	}
	if _, err := os.Stat(filepath.Join(out, "google.srs")); !os.IsNotExist(err) {
		t.Errorf("a code without data must have no file: %v", err)
	}

	cases := []struct {
		code      string
		inside    []string
		outside   []string
		maxPrefix int
	}{
		{"us", []string{"8.8.8.8", "8.8.9.1", "8.8.4.4", "2001:4860::8888"}, []string{"8.8.5.1", "114.114.114.114", "240e::1"}, 2 + 1},
		{"cn", []string{"114.114.114.114", "1.0.2.1", "240e::1"}, []string{"8.8.8.8", "1.0.0.1"}, 0},
		{"private", []string{"10.1.2.3", "192.168.1.1", "127.0.0.1", "fd00::1", "fe80::1", "::1"}, []string{"8.8.8.8", "2001:4860::1"}, 0},
	}
	for _, c := range cases {
		rule := readBack(t, filepath.Join(out, c.code+".srs"))
		for _, a := range c.inside {
			if !contains(t, rule.IPCIDR, a) {
				t.Errorf("%s: %s missing from %v", c.code, a, rule.IPCIDR)
			}
		}
		for _, a := range c.outside {
			if contains(t, rule.IPCIDR, a) {
				t.Errorf("%s: %s must not be in %v", c.code, a, rule.IPCIDR)
			}
		}
		if c.maxPrefix > 0 && len(rule.IPCIDR) > c.maxPrefix {
			t.Errorf("%s: adjacent ranges not merged: %v", c.code, rule.IPCIDR)
		}
	}

	var table map[string]struct {
		IPv4 string `json:"ipv4"`
	}
	content, err := os.ReadFile(subnets)
	if err != nil {
		t.Fatal(err)
	}
	if err := json.Unmarshal(content, &table); err != nil {
		t.Fatalf("subnet table: %v\n%s", err, content)
	}
	// The widest IPv4 range decides: 114.114.0.0/16 for cn, the merged 8.8.8.0-8.8.9.255 for us.
	want := map[string]string{"cn": "114.114.0.0/24", "us": "8.8.8.0/24"}
	if len(table) != len(want) {
		t.Errorf("subnet table %v, want %v", table, want)
	}
	for code, subnet := range want {
		if table[code].IPv4 != subnet {
			t.Errorf("subnet of %s: %q, want %q", code, table[code].IPv4, subnet)
		}
	}
}

func TestGeoipRefusesABrokenTable(t *testing.T) {
	dir := t.TempDir()
	codes := writeFile(t, dir, "codes.txt", "us\n")
	good := writeFile(t, dir, "good.csv", "8.8.8.0,8.8.8.255,US\n")
	for name, row := range map[string]string{
		"two fields":      "8.8.8.0,US\n",
		"not an address":  "8.8.8.x,8.8.8.255,US\n",
		"backwards range": "8.8.8.255,8.8.8.0,US\n",
	} {
		bad := writeFile(t, dir, "bad.csv", "1.0.0.0,1.0.0.255,AU\n"+row)
		_, err := compileGeoip(geoipInput{IPv4: good, IPv6: bad, Codes: codes}, filepath.Join(dir, "out"), filepath.Join(dir, "s.json"))
		if err == nil || !strings.Contains(err.Error(), "bad.csv:2") {
			t.Errorf("%s: error %v, want one naming bad.csv:2", name, err)
		}
	}
}

func TestCompileSourceKeepsTheRules(t *testing.T) {
	dir := t.TempDir()
	source := writeFile(t, dir, "site.json", `{"version": 2, "rules": [{"domain_suffix": ["example.test"], "domain": ["exact.test"]}]}`)
	output := filepath.Join(dir, "site.srs")
	if err := compileSource(source, output); err != nil {
		t.Fatal(err)
	}
	rule := readBack(t, output)
	if strings.Join(rule.DomainSuffix, ",") != "example.test" || strings.Join(rule.Domain, ",") != "exact.test" {
		t.Errorf("read back %+v", rule)
	}
	if err := compileSource(writeFile(t, dir, "bad.json", `{"version": 2, "rules": [{"ip_cidr": ["nope"]}]}`), filepath.Join(dir, "bad.srs")); err == nil {
		t.Error("an invalid source must fail")
	}
}
