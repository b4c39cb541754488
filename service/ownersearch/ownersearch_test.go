package ownersearch

import (
	"net"
	"net/netip"
	"os"
	"path/filepath"
	"syscall"
	"testing"
)

// loopbackPair is a TCP connection on a loopback address of the family: its two ends as sockets.
func loopbackPair(t *testing.T, address string) (client, server *net.TCPConn) {
	t.Helper()
	listener, err := net.Listen("tcp", address)
	if err != nil {
		t.Skipf("no loopback at %s: %v", address, err)
	}
	defer listener.Close()
	accepted := make(chan net.Conn, 1)
	go func() {
		conn, _ := listener.Accept()
		accepted <- conn
	}()
	dialed, err := net.Dial("tcp", listener.Addr().String())
	if err != nil {
		t.Fatal(err)
	}
	other := <-accepted
	if other == nil {
		t.Fatal("no connection accepted")
	}
	t.Cleanup(func() { dialed.Close(); other.Close() })
	return dialed.(*net.TCPConn), other.(*net.TCPConn)
}

func ends(conn net.Conn) (local, remote netip.AddrPort) {
	return conn.LocalAddr().(*net.TCPAddr).AddrPort(), conn.RemoteAddr().(*net.TCPAddr).AddrPort()
}

// inodeOf is the socket's inode as the process's descriptor names it.
func inodeOf(t *testing.T, conn *net.TCPConn) uint32 {
	t.Helper()
	raw, err := conn.SyscallConn()
	if err != nil {
		t.Fatal(err)
	}
	var st syscall.Stat_t
	var statErr error
	raw.Control(func(fd uintptr) { statErr = syscall.Fstat(int(fd), &st) })
	if statErr != nil {
		t.Fatal(statErr)
	}
	return uint32(st.Ino)
}

// The table names each end of a real connection by its own two ends, whatever way an IPv4 address is
// written, and nothing for ends that are no connection.
func TestTheKernelsTableNamesTheSocketsOfALoopbackConnection(t *testing.T) {
	for _, address := range []string{"127.0.0.1:0", "[::1]:0"} {
		t.Run(address, func(t *testing.T) {
			client, server := loopbackPair(t, address)
			for _, c := range []struct {
				name string
				conn *net.TCPConn
			}{{"the side that dialed", client}, {"the side that accepted", server}} {
				local, remote := ends(c.conn)
				inode, uid, ok := TCPSocket(local, remote)
				if !ok || inode != inodeOf(t, c.conn) || uid != uint32(os.Getuid()) {
					t.Errorf("%s: inode %d uid %d %v, want %d %d", c.name, inode, uid, ok, inodeOf(t, c.conn), os.Getuid())
				}
				if local.Addr().Is4() {
					mapped := netip.AddrPortFrom(netip.AddrFrom16(local.Addr().As16()), local.Port())
					if again, _, ok := TCPSocket(mapped, remote); !ok || again != inode {
						t.Errorf("%s written as IPv6: inode %d %v, want %d", c.name, again, ok, inode)
					}
				}
			}
			local, remote := ends(client)
			for _, wrong := range []struct{ source, destination netip.AddrPort }{
				{remote, netip.AddrPortFrom(remote.Addr(), remote.Port()+1)},
				{local, netip.MustParseAddrPort("[2001:db8::1]:80")},
				{netip.AddrPort{}, remote},
			} {
				if inode, _, ok := TCPSocket(wrong.source, wrong.destination); ok {
					t.Errorf("%v → %v named socket %d", wrong.source, wrong.destination, inode)
				}
			}
		})
	}
}

// Searches one after another keep to the few sockets they share, and a closed connection is no longer
// named (its ends linger in the table without a socket behind them).
func TestSearchesReuseTheirSockets(t *testing.T) {
	client, _ := loopbackPair(t, "127.0.0.1:0")
	local, remote := ends(client)
	open := func() int {
		names, err := os.ReadDir("/proc/self/fd")
		if err != nil {
			t.Fatal(err)
		}
		return len(names)
	}
	idle := func() []int {
		var fds []int
		for len(netlinkSockets) > 0 {
			fds = append(fds, <-netlinkSockets)
		}
		for _, fd := range fds {
			netlinkSockets <- fd
		}
		return fds
	}
	TCPSocket(local, remote)
	first := idle()
	before := open()
	for range 500 {
		if _, _, ok := TCPSocket(local, remote); !ok {
			t.Fatal("the connection was not found")
		}
	}
	if after := idle(); len(first) != 1 || len(after) != 1 || after[0] != first[0] {
		t.Errorf("the searches one after another kept sockets %v, then %v", first, after)
	}
	if after := open(); after != before {
		t.Errorf("%d descriptors open after the searches, %d before", after, before)
	}
	client.Close()
	if inode, _, ok := TCPSocket(local, remote); ok {
		t.Errorf("the closed connection is still named, socket %d", inode)
	}
}

// The walk of /proc finds this process behind its sockets, several waiting at once, and so makes it a
// recent holder that a later search asks first; a socket nobody holds is found nowhere.
func TestTheProcessHoldingASocketIsFound(t *testing.T) {
	self, err := os.Executable()
	if err != nil {
		t.Fatal(err)
	}
	self, _ = filepath.EvalSymlinks(self)
	walker := NewWalker()
	var inodes []uint32
	for range 3 {
		client, server := loopbackPair(t, "127.0.0.1:0")
		inodes = append(inodes, inodeOf(t, client), inodeOf(t, server))
	}
	found := make(chan string, len(inodes))
	for _, inode := range inodes {
		go func() {
			path, _ := walker.Find(inode, uint32(os.Getuid()))
			found <- path
		}()
	}
	for range inodes {
		if path := <-found; path != self {
			t.Errorf("found %q, want %q", path, self)
		}
	}
	client, _ := loopbackPair(t, "127.0.0.1:0")
	if path, ok := FindRecent(inodeOf(t, client)); !ok || path != self {
		t.Errorf("among the recent holders: %q %v, want %q", path, ok, self)
	}
	const nobodys = 0xFFFFFFF0
	if path, ok := walker.Find(nobodys, uint32(os.Getuid())); ok {
		t.Errorf("a socket nobody holds was found in %q", path)
	}
	if path, ok := FindRecent(nobodys); ok {
		t.Errorf("a socket nobody holds was found among the recent holders in %q", path)
	}
}
