package main

import (
	"bufio"
	"strings"
	"testing"
)

func TestLentRightsServeOnlyTheFilesOwner(t *testing.T) {
	cases := []struct {
		real, owner int
		refused     bool
	}{
		{1000, 1000, false},
		{0, 1000, false},
		{1001, 1000, true},
		{65534, 0, true},
	}
	for _, c := range cases {
		text := lentRightsText(c.real, c.owner)
		if (text != "") != c.refused {
			t.Errorf("uid %d, owner %d: %q", c.real, c.owner, text)
		}
	}
}

func TestCapabilityMaskReadsTheStatusLine(t *testing.T) {
	status := "Name:\tzelvinService\nCapInh:\t0000000000000000\nCapPrm:\t0000000000001400\nCapEff:\t0000000000001400\n"
	mask, err := capabilityMask(bufio.NewScanner(strings.NewReader(status)), "CapPrm:")
	if err != nil || mask != 0x1400 {
		t.Fatalf("mask %x, %v", mask, err)
	}
	if _, err := capabilityMask(bufio.NewScanner(strings.NewReader("Name:\tx\n")), "CapPrm:"); err == nil {
		t.Fatal("a status without the line was read as no capabilities")
	}
}
