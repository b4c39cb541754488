package ownersearch

import (
	"os"
	"strconv"
	"sync"
	"syscall"
)

const (
	// socketLinkSize holds a descriptor's link to a socket, "socket:[inode]" with the longest inode.
	socketLinkSize = 64
	// recentHolderCount is how many of the processes that held the last connections are asked first.
	recentHolderCount = 8
)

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

// Walker looks for sockets in every process, one walk of /proc for all the searches waiting when it
// begins, and ends the walk once each is found.
type Walker struct {
	access  sync.Mutex
	walking bool
	waiting map[uint32][]chan string
	uids    map[uint32]bool
}

func NewWalker() *Walker {
	return &Walker{waiting: map[uint32][]chan string{}, uids: map[uint32]bool{}}
}

// Find answers the executable of the process that holds the socket, made by the user uid.
func (w *Walker) Find(inode, uid uint32) (string, bool) {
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

func (w *Walker) walk() {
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
	var buffer [socketLinkSize]byte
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

// recentHolders are the processes that held the last connections found, newest first; they are kept
// for as long as the service runs, over reloads.
var recentHolders = &holderList{}

type holderList struct {
	access sync.Mutex
	pids   []int
}

func (h *holderList) remember(pid int) {
	h.access.Lock()
	defer h.access.Unlock()
	for i, p := range h.pids {
		if p == pid {
			copy(h.pids[1:i+1], h.pids[:i])
			h.pids[0] = pid
			return
		}
	}
	if len(h.pids) < recentHolderCount {
		h.pids = append(h.pids, 0)
	}
	copy(h.pids[1:], h.pids[:len(h.pids)-1])
	h.pids[0] = pid
}

// FindRecent answers the executable of the process that holds the socket among those that held the
// last connections found and the program that started the service (its own requests through the
// proxy): a short connection may close before a walk of every process is through.
func FindRecent(inode uint32) (string, bool) {
	h := recentHolders
	h.access.Lock()
	pids := append(make([]int, 0, len(h.pids)+1), h.pids...)
	h.access.Unlock()
	if parent := os.Getppid(); parent > 1 {
		pids = append(pids, parent)
	}
	want := map[uint32]bool{inode: true}
	var buffer [socketLinkSize]byte
	for _, pid := range pids {
		if found := socketsOf(pid, want, buffer[:]); len(found) > 0 {
			if path, ok := executableOf(pid); ok {
				h.remember(pid)
				return path, true
			}
		}
	}
	return "", false
}
