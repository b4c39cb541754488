package main

import (
	"bufio"
	"fmt"
	"os"
	"strconv"
	"strings"
	"syscall"
)

// The network right is a capability of the core's file, and a file capability is given to whoever runs
// the file. The right was granted to the user who owns the file (the grant gives it to them), so for
// anyone else the core refuses to run while it holds any capability: another local account that runs
// the granted file must not get to make TUN devices and routes for the whole machine.
func refuseLentRights() {
	permitted, err := permittedCapabilities()
	if err != nil || permitted == 0 {
		return
	}
	owner, err := executableOwner()
	if err != nil {
		fmt.Fprintln(os.Stderr, "zelvinService holds network rights but cannot tell whose they are:", err)
		os.Exit(1)
	}
	if text := lentRightsText(os.Getuid(), owner); text != "" {
		fmt.Fprintln(os.Stderr, text)
		os.Exit(1)
	}
}

// lentRightsText is empty when a core run by realUID may keep the capabilities of a file owned by
// ownerUID; root holds every right anyway.
func lentRightsText(realUID, ownerUID int) string {
	if realUID == 0 || realUID == ownerUID {
		return ""
	}
	return fmt.Sprintf("zelvinService: the network right of this file was granted to user %d; "+
		"it does not run with it for user %d (grant the right to a copy of your own)", ownerUID, realUID)
}

// The owner of the file this process was started from: the link in /proc leads to the very file
// executed, even when another one was put at its path since.
func executableOwner() (int, error) {
	info, err := os.Stat("/proc/self/exe")
	if err != nil {
		return 0, err
	}
	st, ok := info.Sys().(*syscall.Stat_t)
	if !ok {
		return 0, fmt.Errorf("no owner for %s", info.Name())
	}
	return int(st.Uid), nil
}

func permittedCapabilities() (uint64, error) {
	f, err := os.Open("/proc/self/status")
	if err != nil {
		return 0, err
	}
	defer f.Close()
	return capabilityMask(bufio.NewScanner(f), "CapPrm:")
}

func capabilityMask(lines *bufio.Scanner, field string) (uint64, error) {
	for lines.Scan() {
		if value, found := strings.CutPrefix(lines.Text(), field); found {
			return strconv.ParseUint(strings.TrimSpace(value), 16, 64)
		}
	}
	if err := lines.Err(); err != nil {
		return 0, err
	}
	return 0, fmt.Errorf("no %s line", field)
}
