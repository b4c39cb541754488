package main

import (
	"encoding/binary"
	"errors"
	"fmt"
	"io"
	"net"
	"os"
	"strings"
	"syscall"

	"golang.org/x/sys/unix"
)

// tunCleanupCommand removes what a TUN core that did not close (killed, crashed) left in the system's
// routing. The program runs it at its start and after such an end: the window runs as the user and
// has no right to change the routing, the core's file does.
const tunCleanupCommand = "tun-cleanup"

// The library's defaults for an automatic route, as the program's configuration leaves them: its
// policy rules take the priorities from the first to ten after it, its routes one table of their own.
const (
	coreRuleFirst  = 9000
	coreRuleLast   = coreRuleFirst + 10
	coreRouteTable = 2022
	// The program names its TUN interfaces with this prefix; while one exists a core runs and the rules
	// are its own.
	coreTunPrefix = "zelvin-tun"
)

// errTunInUse: a TUN interface of the program exists, so a running core owns the rules.
var errTunInUse = errors.New("a TUN interface of the program is up: its core owns the rules")

type tunCleanup struct {
	rules  int
	routes int
}

func runTunCleanup(args []string, out io.Writer) error {
	if len(args) > 0 {
		return fmt.Errorf("usage: zelvinService %s", tunCleanupCommand)
	}
	interfaces, err := net.Interfaces()
	if err != nil {
		return fmt.Errorf("list interfaces: %w", err)
	}
	for _, i := range interfaces {
		// Only a TUN device counts: another program's interface may hold one of the names.
		if _, err := os.Stat("/sys/class/net/" + i.Name + "/tun_flags"); err == nil && strings.HasPrefix(i.Name, coreTunPrefix) {
			return errTunInUse
		}
	}
	done, err := removeTunLeftovers()
	fmt.Fprintf(out, "rules=%d routes=%d\n", done.rules, done.routes)
	return err
}

// routeConn is one request-and-answer conversation with the kernel's routing.
type routeConn struct {
	fd       int
	sequence uint32
}

func openRouteConn() (*routeConn, error) {
	fd, err := unix.Socket(unix.AF_NETLINK, unix.SOCK_RAW|unix.SOCK_CLOEXEC, unix.NETLINK_ROUTE)
	if err != nil {
		return nil, fmt.Errorf("open the routing socket: %w", err)
	}
	if err := unix.Bind(fd, &unix.SockaddrNetlink{Family: unix.AF_NETLINK}); err != nil {
		unix.Close(fd)
		return nil, fmt.Errorf("open the routing socket: %w", err)
	}
	return &routeConn{fd: fd}, nil
}

func (c *routeConn) close() { unix.Close(c.fd) }

// exchange sends one message (header and body) and hands every message of the answer to each; it
// answers the kernel's error.
func (c *routeConn) exchange(kind uint16, flags uint16, body []byte, each func(kind uint16, body []byte)) error {
	c.sequence++
	message := make([]byte, unix.NLMSG_HDRLEN+len(body))
	binary.NativeEndian.PutUint32(message[0:4], uint32(len(message)))
	binary.NativeEndian.PutUint16(message[4:6], kind)
	binary.NativeEndian.PutUint16(message[6:8], flags)
	binary.NativeEndian.PutUint32(message[8:12], c.sequence)
	copy(message[unix.NLMSG_HDRLEN:], body)
	if err := unix.Sendto(c.fd, message, 0, &unix.SockaddrNetlink{Family: unix.AF_NETLINK}); err != nil {
		return err
	}
	buffer := make([]byte, 64*1024)
	for {
		n, _, err := unix.Recvfrom(c.fd, buffer, 0)
		if err == unix.EINTR {
			continue
		}
		if err != nil {
			return err
		}
		answers, err := syscall.ParseNetlinkMessage(buffer[:n])
		if err != nil {
			return err
		}
		for _, m := range answers {
			if m.Header.Seq != c.sequence {
				continue
			}
			switch m.Header.Type {
			case unix.NLMSG_DONE:
				return nil
			case unix.NLMSG_ERROR:
				if len(m.Data) < 4 {
					return unix.EINVAL
				}
				if code := int32(binary.NativeEndian.Uint32(m.Data[0:4])); code != 0 {
					return unix.Errno(-code)
				}
				return nil
			}
			each(m.Header.Type, m.Data)
		}
	}
}

// attributeU32 reads the 32-bit attribute of one type from a run of route attributes.
func attributeU32(attributes []byte, kind uint16, fallback uint32) uint32 {
	for len(attributes) >= unix.SizeofRtAttr {
		length := int(binary.NativeEndian.Uint16(attributes[0:2]))
		if length < unix.SizeofRtAttr || length > len(attributes) {
			break
		}
		if binary.NativeEndian.Uint16(attributes[2:4]) == kind && length >= unix.SizeofRtAttr+4 {
			return binary.NativeEndian.Uint32(attributes[unix.SizeofRtAttr : unix.SizeofRtAttr+4])
		}
		step := (length + unix.RTA_ALIGNTO - 1) &^ (unix.RTA_ALIGNTO - 1)
		if step > len(attributes) {
			break
		}
		attributes = attributes[step:]
	}
	return fallback
}

// The fixed header of a policy rule and of a route share their first bytes: family, two lengths, tos,
// table (the rule's and the route's own table field sit at offset 4).
const ruleHeaderSize = 12

func removeTunLeftovers() (tunCleanup, error) {
	var done tunCleanup
	conn, err := openRouteConn()
	if err != nil {
		return done, err
	}
	defer conn.close()
	var failed error
	note := func(what string, err error) {
		if failed == nil {
			failed = fmt.Errorf("%s: %w", what, err)
		}
	}
	for _, family := range []uint8{unix.AF_INET, unix.AF_INET6} {
		type found struct{ priority uint32 }
		var rules []found
		filter := make([]byte, ruleHeaderSize)
		filter[0] = family
		err := conn.exchange(unix.RTM_GETRULE, unix.NLM_F_REQUEST|unix.NLM_F_DUMP, filter, func(kind uint16, body []byte) {
			if kind != unix.RTM_NEWRULE || len(body) < ruleHeaderSize {
				return
			}
			attributes := body[ruleHeaderSize:]
			priority := attributeU32(attributes, unix.FRA_PRIORITY, 0)
			table := attributeU32(attributes, unix.FRA_TABLE, uint32(body[4]))
			if (priority >= coreRuleFirst && priority <= coreRuleLast) || table == coreRouteTable {
				rules = append(rules, found{priority})
			}
		})
		if err != nil {
			// A system without IPv6 has no rules of it to list.
			if family == unix.AF_INET6 && errors.Is(err, unix.EAFNOSUPPORT) {
				continue
			}
			note("list policy rules", err)
			continue
		}
		for _, rule := range rules {
			match := make([]byte, ruleHeaderSize, ruleHeaderSize+8)
			match[0] = family
			match = appendU32Attribute(match, unix.FRA_PRIORITY, rule.priority)
			err := conn.exchange(unix.RTM_DELRULE, unix.NLM_F_REQUEST|unix.NLM_F_ACK, match, func(uint16, []byte) {})
			if err == nil {
				done.rules++
			} else if !errors.Is(err, unix.ENOENT) {
				note("remove a policy rule", err)
			}
		}
	}
	for _, family := range []uint8{unix.AF_INET, unix.AF_INET6} {
		var routes [][]byte
		filter := make([]byte, unix.SizeofRtMsg)
		filter[0] = family
		err := conn.exchange(unix.RTM_GETROUTE, unix.NLM_F_REQUEST|unix.NLM_F_DUMP, filter, func(kind uint16, body []byte) {
			if kind != unix.RTM_NEWROUTE || len(body) < unix.SizeofRtMsg {
				return
			}
			if attributeU32(body[unix.SizeofRtMsg:], unix.RTA_TABLE, uint32(body[4])) == coreRouteTable {
				routes = append(routes, append([]byte(nil), body...))
			}
		})
		if err != nil {
			if family == unix.AF_INET6 && errors.Is(err, unix.EAFNOSUPPORT) {
				continue
			}
			note("list routes", err)
			continue
		}
		// Each route is sent back as it was listed: the kernel finds it by what it said of it.
		for _, route := range routes {
			err := conn.exchange(unix.RTM_DELROUTE, unix.NLM_F_REQUEST|unix.NLM_F_ACK, route, func(uint16, []byte) {})
			if err == nil {
				done.routes++
			} else if !errors.Is(err, unix.ENOENT) && !errors.Is(err, unix.ESRCH) {
				note("remove a route", err)
			}
		}
	}
	return done, failed
}

func appendU32Attribute(message []byte, kind uint16, value uint32) []byte {
	attribute := make([]byte, unix.SizeofRtAttr+4)
	binary.NativeEndian.PutUint16(attribute[0:2], uint16(len(attribute)))
	binary.NativeEndian.PutUint16(attribute[2:4], kind)
	binary.NativeEndian.PutUint32(attribute[4:8], value)
	return append(message, attribute...)
}
