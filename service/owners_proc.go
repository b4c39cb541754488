package main

import (
	"encoding/binary"
	"net/netip"
	"os"
	"strconv"
	"sync"
	"syscall"
	"time"
)

// tcpSocketOwner asks the kernel's socket table for the socket of a TCP connection from this
// machine, by its two ends: its inode and the user that made it. False when the table does not name
// it (it closed, or it is not a plain local socket).
func tcpSocketOwner(source, destination netip.AddrPort) (inode, uid uint32, ok bool) {
	source = netip.AddrPortFrom(source.Addr().Unmap(), source.Port())
	destination = netip.AddrPortFrom(destination.Addr().Unmap(), destination.Port())
	if !source.IsValid() || !destination.IsValid() || source.Addr().BitLen() != destination.Addr().BitLen() {
		return 0, 0, false
	}
	family := uint8(syscall.AF_INET)
	if source.Addr().Is6() {
		family = syscall.AF_INET6
	}
	fd, err := syscall.Socket(syscall.AF_NETLINK, syscall.SOCK_DGRAM|syscall.SOCK_CLOEXEC, syscall.NETLINK_INET_DIAG)
	if err != nil {
		return 0, 0, false
	}
	defer syscall.Close(fd)
	timeout := syscall.NsecToTimeval((100 * time.Millisecond).Nanoseconds())
	syscall.SetsockoptTimeval(fd, syscall.SOL_SOCKET, syscall.SO_RCVTIMEO, &timeout)
	if syscall.Connect(fd, &syscall.SockaddrNetlink{Family: syscall.AF_NETLINK}) != nil {
		return 0, 0, false
	}
	// A netlink header, then the request: family, protocol, no extensions, every state, and the
	// socket's ends; no interface, no cookie.
	const size = syscall.SizeofNlMsghdr + 56
	request := make([]byte, size)
	binary.NativeEndian.PutUint32(request[0:4], size)
	binary.NativeEndian.PutUint16(request[4:6], 20) // SOCK_DIAG_BY_FAMILY
	binary.NativeEndian.PutUint16(request[6:8], syscall.NLM_F_REQUEST)
	request[16], request[17] = family, syscall.IPPROTO_TCP
	binary.NativeEndian.PutUint32(request[20:24], 0xFFFFFFFF)
	binary.BigEndian.PutUint16(request[24:26], source.Port())
	binary.BigEndian.PutUint16(request[26:28], destination.Port())
	copy(request[28:44], source.Addr().AsSlice())
	copy(request[44:60], destination.Addr().AsSlice())
	binary.NativeEndian.PutUint64(request[64:72], 0xFFFFFFFFFFFFFFFF)
	if _, err := syscall.Write(fd, request); err != nil {
		return 0, 0, false
	}
	buffer := make([]byte, 4096)
	n, err := syscall.Read(fd, buffer)
	if err != nil {
		return 0, 0, false
	}
	messages, err := syscall.ParseNetlinkMessage(buffer[:n])
	if err != nil {
		return 0, 0, false
	}
	for _, message := range messages {
		if message.Header.Type == 20 && len(message.Data) >= 72 {
			uid, inode = binary.NativeEndian.Uint32(message.Data[64:68]), binary.NativeEndian.Uint32(message.Data[68:72])
			return inode, uid, inode != 0
		}
	}
	return 0, 0, false
}

// socketsOf answers which of the wanted socket inodes the process holds; nil when none (or its
// descriptors cannot be read).
func socketsOf(pid int, want map[uint32]bool, buffer []byte) []uint32 {
	dir := "/proc/" + strconv.Itoa(pid) + "/fd/"
	f, err := os.Open(dir)
	if err != nil {
		return nil
	}
	names, _ := f.Readdirnames(-1)
	f.Close()
	var found []uint32
	for _, name := range names {
		n, err := syscall.Readlink(dir+name, buffer)
		if err != nil {
			continue
		}
		if inode, ok := socketInode(buffer[:n]); ok && want[inode] {
			found = append(found, inode)
			if len(found) == len(want) {
				break
			}
		}
	}
	return found
}

// socketInode reads a descriptor's link, "socket:[inode]".
func socketInode(link []byte) (uint32, bool) {
	const prefix = "socket:["
	if len(link) <= len(prefix)+1 || string(link[:len(prefix)]) != prefix || link[len(link)-1] != ']' {
		return 0, false
	}
	inode, err := strconv.ParseUint(string(link[len(prefix):len(link)-1]), 10, 32)
	return uint32(inode), err == nil
}

func executableOf(pid int) (string, bool) {
	path, err := os.Readlink("/proc/" + strconv.Itoa(pid) + "/exe")
	return path, err == nil
}

// processWalker looks for sockets in every process, one walk of /proc for all the searches waiting
// when it begins, and ends the walk once each is found.
type processWalker struct {
	access  sync.Mutex
	walking bool
	waiting map[uint32][]chan string
	uids    map[uint32]bool
}

func newProcessWalker() *processWalker {
	return &processWalker{waiting: map[uint32][]chan string{}, uids: map[uint32]bool{}}
}

// find answers the executable of the process that holds the socket, made by the user uid.
func (w *processWalker) find(inode, uid uint32) (string, bool) {
	answer := make(chan string, 1)
	w.access.Lock()
	w.waiting[inode] = append(w.waiting[inode], answer)
	w.uids[uid] = true
	walk := !w.walking
	w.walking = true
	w.access.Unlock()
	if walk {
		go w.walk()
	}
	path := <-answer
	return path, path != ""
}

func (w *processWalker) walk() {
	for {
		w.access.Lock()
		waiting, uids := w.waiting, w.uids
		if len(waiting) == 0 {
			w.walking = false
			w.access.Unlock()
			return
		}
		w.waiting, w.uids = map[uint32][]chan string{}, map[uint32]bool{}
		w.access.Unlock()
		found := walkProcesses(waiting, uids)
		for inode, answers := range waiting {
			for _, answer := range answers {
				answer <- found[inode]
			}
		}
	}
}

// walkProcesses reads the descriptors of the processes of the sockets' users first, and of all others
// only for a socket not found there: a socket keeps the user it was made with, while a process that
// gave up its rights since runs as another.
func walkProcesses(waiting map[uint32][]chan string, uids map[uint32]bool) map[uint32]string {
	found := map[uint32]string{}
	want := make(map[uint32]bool, len(waiting))
	for inode := range waiting {
		want[inode] = true
	}
	proc, err := os.Open("/proc")
	if err != nil {
		return found
	}
	names, _ := proc.Readdirnames(-1)
	proc.Close()
	var others []int
	var buffer [64]byte
	look := func(pid int) bool {
		for _, inode := range socketsOf(pid, want, buffer[:]) {
			if path, ok := executableOf(pid); ok {
				found[inode] = path
				recentHolders.remember(pid)
			}
			delete(want, inode)
		}
		return len(want) == 0
	}
	for _, name := range names {
		pid, err := strconv.Atoi(name)
		if err != nil {
			continue
		}
		var st syscall.Stat_t
		if syscall.Stat("/proc/"+name, &st) != nil {
			continue
		}
		if !uids[st.Uid] {
			others = append(others, pid)
			continue
		}
		if look(pid) {
			return found
		}
	}
	for _, pid := range others {
		if look(pid) {
			break
		}
	}
	return found
}
