// Package servicetest holds what the service's tests in every package need of the world around the
// core: loopback ports, a certificate, rule-set files.
package servicetest

import (
	"crypto/rand"
	"math/big"
	"net"
	"strconv"
	"sync"
	"testing"
)

var (
	portsAccess sync.Mutex
	portsGiven  = map[int]bool{}
	portsNext   = -1
)

// Ports are taken below the system's range for port 0 and outgoing connections (32768 and up by
// default): a port the kernel handed out for ":0" and that was closed again is soon given to some
// other program's outgoing connection, and the service then fails to bind it. Each test process walks
// the range from a start of its own, so two processes picking at the same moment rarely meet.
const (
	firstTestPort = 20000
	testPortCount = 12000
)

func bindable(port int) bool {
	address := "127.0.0.1:" + strconv.Itoa(port)
	l, err := net.Listen("tcp", address)
	if err != nil {
		return false
	}
	defer l.Close()
	c, err := net.ListenPacket("udp", address)
	if err != nil {
		return false
	}
	c.Close()
	return true
}

// FreePort answers a loopback port, free for TCP and UDP a moment ago, that no earlier call answered: a
// fresh network namespace hands the port just closed out again, and two roles on one port collide.
func FreePort(t testing.TB, network string) int {
	t.Helper()
	portsAccess.Lock()
	defer portsAccess.Unlock()
	if portsNext < 0 {
		n, err := rand.Int(rand.Reader, big.NewInt(testPortCount))
		if err != nil {
			t.Fatal(err)
		}
		portsNext = int(n.Int64())
	}
	for tried := 0; tried < testPortCount; tried++ {
		port := firstTestPort + portsNext
		portsNext = (portsNext + 1) % testPortCount
		if !portsGiven[port] && bindable(port) {
			portsGiven[port] = true
			return port
		}
	}
	t.Fatalf("no free %s port in %d-%d", network, firstTestPort, firstTestPort+testPortCount-1)
	return 0
}
