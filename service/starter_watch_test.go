package main

import (
	"os"
	"strconv"
	"testing"
	"time"
)

// The watch ends with the last copy of the program's end of the pipe, and only then; a descriptor
// that is no pipe, or none at all, means no watch.
func TestWatchStarterEndsWhenTheProgramsEndCloses(t *testing.T) {
	read, write, err := os.Pipe()
	if err != nil {
		t.Fatal(err)
	}
	defer read.Close()
	t.Setenv(starterPipeEnv, strconv.Itoa(int(read.Fd())))
	gone := watchStarter()
	if gone == nil {
		t.Fatal("no watch on a pipe")
	}
	if os.Getenv(starterPipeEnv) != "" {
		t.Fatal("the core's own children must not see the watch")
	}
	select {
	case <-gone:
		t.Fatal("ended while the program holds its end")
	case <-time.After(100 * time.Millisecond):
	}
	write.Close()
	select {
	case <-gone:
	case <-time.After(2 * time.Second):
		t.Fatal("the program's end closed and the watch went on")
	}

	file, err := os.CreateTemp(t.TempDir(), "not-a-pipe")
	if err != nil {
		t.Fatal(err)
	}
	defer file.Close()
	for _, value := range []string{"", "x", "1", strconv.Itoa(int(file.Fd()))} {
		t.Setenv(starterPipeEnv, value)
		if watchStarter() != nil {
			t.Fatalf("a watch on %q", value)
		}
	}
}
