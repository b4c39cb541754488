// zelvinService runs the proxy core for the program: it reads "service.json", starts the core on the
// configuration it names, announces readiness on the program's port and takes commands on its own.
package main

import (
	"fmt"
	"os"
	"os/signal"
	"strconv"
	"strings"
	"syscall"
	"time"
)

// stopLimit bounds how long a stop may take from the command to the end of the process.
const stopLimit = 150 * time.Millisecond

const usage = "usage: zelvinService run2 --service-config=PATH --service-http-port=PORT --connected-port=PORT"

type arguments struct {
	serviceConfigPath string
	httpPort          int
	connectedPort     int
}

func parseArguments(args []string) (arguments, error) {
	var out arguments
	if len(args) == 0 || args[0] != "run2" {
		return out, fmt.Errorf("%s", usage)
	}
	port := func(arg, prefix string) (int, error) {
		v, err := strconv.Atoi(strings.TrimPrefix(arg, prefix))
		if err != nil || v <= 0 || v > 65535 {
			return 0, fmt.Errorf("invalid %s %s", strings.TrimSuffix(prefix, "="), arg)
		}
		return v, nil
	}
	var err error
	for _, a := range args[1:] {
		switch {
		case strings.HasPrefix(a, "--service-config="):
			out.serviceConfigPath = strings.TrimPrefix(a, "--service-config=")
		case strings.HasPrefix(a, "--service-http-port="):
			if out.httpPort, err = port(a, "--service-http-port="); err != nil {
				return out, err
			}
		case strings.HasPrefix(a, "--connected-port="):
			if out.connectedPort, err = port(a, "--connected-port="); err != nil {
				return out, err
			}
		default:
			return out, fmt.Errorf("unknown argument: %s", a)
		}
	}
	if out.serviceConfigPath == "" || out.httpPort == 0 || out.connectedPort == 0 {
		return out, fmt.Errorf("%s", usage)
	}
	return out, nil
}

func main() {
	args, err := parseArguments(os.Args[1:])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
	svc := newService(args)
	if err := svc.start(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		svc.shutdown()
		os.Exit(1)
	}
	signals := make(chan os.Signal, 1)
	signal.Notify(signals, os.Interrupt, syscall.SIGTERM, syscall.SIGHUP)
	select {
	case <-signals:
	case <-svc.done:
	}
	// The program waits for this process to end before it calls the core stopped: whatever the library
	// is doing in its close, the process ends within the limit.
	closed := make(chan struct{})
	go func() {
		svc.shutdown()
		close(closed)
	}()
	select {
	case <-closed:
	case <-time.After(stopLimit):
	}
	os.Exit(0)
}
