package main

import (
	"os"
	"strconv"
	"syscall"

	"golang.org/x/sys/unix"
)

// starterPipeEnv names the descriptor of a pipe whose other end only the program holds. The program
// never writes to it: the read ends when the program's last copy closes, which the kernel does however
// the program ends (a crash, a kill). The parent-death signal set before exec does not survive the
// exec of a file with capabilities, so the core watches for itself.
const starterPipeEnv = "ZELVIN_STARTER_PIPE"

// watchStarter answers a channel that closes once the program that started this core is gone; nil when
// the core was started without the watch (by hand, by a test of its own).
func watchStarter() <-chan struct{} {
	text := os.Getenv(starterPipeEnv)
	os.Unsetenv(starterPipeEnv)
	fd, err := strconv.Atoi(text)
	if text == "" || err != nil || fd < 3 {
		return nil
	}
	var st unix.Stat_t
	if unix.Fstat(fd, &st) != nil || st.Mode&unix.S_IFMT != unix.S_IFIFO {
		return nil
	}
	// Nothing the core starts may keep the program's end of the watch alive.
	unix.CloseOnExec(fd)
	gone := make(chan struct{})
	starter := os.Getppid()
	go func() {
		defer close(gone)
		pipe := os.NewFile(uintptr(fd), "starter")
		buffer := make([]byte, 16)
		for {
			if _, err := pipe.Read(buffer); err != nil {
				return
			}
		}
	}()
	// A second watch where the pipe alone might miss the end: the parent-death signal, set by the core
	// itself, which the capable exec cannot clear. The program may have gone before it was set.
	if unix.Prctl(unix.PR_SET_PDEATHSIG, uintptr(syscall.SIGTERM), 0, 0, 0) == nil && os.Getppid() != starter {
		syscall.Kill(os.Getpid(), syscall.SIGTERM)
	}
	return gone
}
