// Package ownersearch finds the process behind a TCP connection made on this machine: the socket from
// the kernel's table of sockets by the connection's two ends, then the process that holds it by the
// descriptors under /proc.
package ownersearch

import (
	"encoding/binary"
	"net/netip"
	"sync/atomic"
	"syscall"
	"time"
)

// The kernel's socket table is asked over netlink with one request per connection: a netlink header
// and then the request for one socket by its ends. The layouts are the kernel's (inet_diag_req_v2 and
// inet_diag_msg); the offsets below are from the start of the part after the netlink header.
const (
	// sockDiagByFamily is the message type of the request and of its answer.
	sockDiagByFamily = 20

	requestBodySize = 56
	requestSize     = syscall.SizeofNlMsghdr + requestBodySize
	requestFamily   = 0
	requestProtocol = 1
	requestStates   = 4
	// The socket's ends: the ports in network order, then the addresses, 16 bytes each (an IPv4 one in
	// the first four); then the interface, left 0 for any, and the cookie.
	requestSourcePort      = 8
	requestDestinationPort = 10
	requestSource          = 12
	requestDestination     = 28
	requestCookie          = 48
	// Every TCP state: a connection still opening or already closing is found too.
	everyState = 0xFFFFFFFF
	// A request that knows no cookie matches by the ends alone.
	noCookie = 0xFFFFFFFFFFFFFFFF

	answerUID   = 64
	answerInode = 68
	answerSize  = 72

	// The kernel answers at once; a socket that stays silent longer is dropped, not reused.
	answerTimeout = 100 * time.Millisecond
	// One answer is one message of answerSize and its header; the rest is room.
	answerBufferSize = 4096
	// The searches under way at once each hold one socket; as many stay open for the next ones.
	keptSockets = 4
)

// netlinkSockets are the open sockets to the kernel's table that no search holds now.
var netlinkSockets = make(chan int, keptSockets)

var sequence atomic.Uint32

// TCPSocket asks the kernel's socket table for the socket of a TCP connection of this machine by its
// two ends: its inode and the user that made it. False when the table does not name it (it closed, or
// it is not a plain local socket).
func TCPSocket(source, destination netip.AddrPort) (inode, uid uint32, ok bool) {
	source = netip.AddrPortFrom(source.Addr().Unmap(), source.Port())
	destination = netip.AddrPortFrom(destination.Addr().Unmap(), destination.Port())
	if !source.IsValid() || !destination.IsValid() || source.Addr().BitLen() != destination.Addr().BitLen() {
		return 0, 0, false
	}
	fd, err := takeSocket()
	if err != nil {
		return 0, 0, false
	}
	seq := sequence.Add(1)
	inode, uid, answered := askTable(fd, packRequest(seq, source, destination), seq)
	if answered {
		putSocket(fd)
	} else {
		// An answer may still come; the next search must not read it as its own.
		syscall.Close(fd)
	}
	return inode, uid, inode != 0
}

// packRequest writes the request for the TCP socket of the two ends, which are of one family.
func packRequest(seq uint32, source, destination netip.AddrPort) []byte {
	request := make([]byte, requestSize)
	binary.NativeEndian.PutUint32(request[0:4], requestSize)
	binary.NativeEndian.PutUint16(request[4:6], sockDiagByFamily)
	binary.NativeEndian.PutUint16(request[6:8], syscall.NLM_F_REQUEST)
	binary.NativeEndian.PutUint32(request[8:12], seq)
	body := request[syscall.SizeofNlMsghdr:]
	body[requestFamily] = syscall.AF_INET
	if source.Addr().Is6() {
		body[requestFamily] = syscall.AF_INET6
	}
	body[requestProtocol] = syscall.IPPROTO_TCP
	binary.NativeEndian.PutUint32(body[requestStates:], everyState)
	binary.BigEndian.PutUint16(body[requestSourcePort:], source.Port())
	binary.BigEndian.PutUint16(body[requestDestinationPort:], destination.Port())
	copy(body[requestSource:requestSource+16], source.Addr().AsSlice())
	copy(body[requestDestination:requestDestination+16], destination.Addr().AsSlice())
	binary.NativeEndian.PutUint64(body[requestCookie:], noCookie)
	return request
}

// askTable sends the request and reads its answer: the socket's inode and user, both 0 when the
// table has no such socket. answered is false when the exchange failed midway.
func askTable(fd int, request []byte, seq uint32) (inode, uid uint32, answered bool) {
	if _, err := syscall.Write(fd, request); err != nil {
		return 0, 0, false
	}
	buffer := make([]byte, answerBufferSize)
	n, err := syscall.Read(fd, buffer)
	if err != nil {
		return 0, 0, false
	}
	messages, err := syscall.ParseNetlinkMessage(buffer[:n])
	if err != nil {
		return 0, 0, false
	}
	for _, message := range messages {
		if message.Header.Seq != seq {
			return 0, 0, false
		}
		if message.Header.Type == sockDiagByFamily && len(message.Data) >= answerSize {
			return binary.NativeEndian.Uint32(message.Data[answerInode:]),
				binary.NativeEndian.Uint32(message.Data[answerUID:]), true
		}
	}
	// The kernel's error message: no such socket.
	return 0, 0, true
}

func takeSocket() (int, error) {
	select {
	case fd := <-netlinkSockets:
		return fd, nil
	default:
	}
	fd, err := syscall.Socket(syscall.AF_NETLINK, syscall.SOCK_DGRAM|syscall.SOCK_CLOEXEC, syscall.NETLINK_INET_DIAG)
	if err != nil {
		return 0, err
	}
	timeout := syscall.NsecToTimeval(answerTimeout.Nanoseconds())
	if err := syscall.SetsockoptTimeval(fd, syscall.SOL_SOCKET, syscall.SO_RCVTIMEO, &timeout); err != nil {
		syscall.Close(fd)
		return 0, err
	}
	if err := syscall.Connect(fd, &syscall.SockaddrNetlink{Family: syscall.AF_NETLINK}); err != nil {
		syscall.Close(fd)
		return 0, err
	}
	return fd, nil
}

func putSocket(fd int) {
	select {
	case netlinkSockets <- fd:
	default:
		syscall.Close(fd)
	}
}
