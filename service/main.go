// zelvinService runs the proxy core for the program: it reads "service.json", starts the core on the
// configuration it names, announces readiness on the program's port and takes commands on its own.
package main

import (
	"errors"
	"flag"
	"fmt"
	"io"
	"os"
	"os/signal"
	"syscall"
	"time"
)

// stopLimit bounds how long a stop may take from the command to the end of the process.
const stopLimit = 150 * time.Millisecond

// "run2" is the one command the program starts the service with; its settings come from "service.json"
// and the two ports.
const usage = "usage: zelvinService run2 --service-config=PATH --service-http-port=PORT --connected-port=PORT"

type arguments struct {
	serviceConfigPath string
	httpPort          int
	connectedPort     int
}

func parseArguments(args []string) (arguments, error) {
	var out arguments
	if len(args) == 0 || args[0] != "run2" {
		return out, errors.New(usage)
	}
	flags := flag.NewFlagSet("run2", flag.ContinueOnError)
	flags.SetOutput(io.Discard)
	flags.StringVar(&out.serviceConfigPath, "service-config", "", "")
	flags.IntVar(&out.httpPort, "service-http-port", 0, "")
	flags.IntVar(&out.connectedPort, "connected-port", 0, "")
	if err := flags.Parse(args[1:]); err != nil {
		return out, fmt.Errorf("%v\n%s", err, usage)
	}
	if flags.NArg() > 0 {
		return out, fmt.Errorf("unknown argument: %s", flags.Arg(0))
	}
	for name, port := range map[string]int{"service-http-port": out.httpPort, "connected-port": out.connectedPort} {
		if port < 0 || port > 65535 {
			return out, fmt.Errorf("invalid --%s=%d", name, port)
		}
	}
	if out.serviceConfigPath == "" || out.httpPort == 0 || out.connectedPort == 0 {
		return out, errors.New(usage)
	}
	return out, nil
}

func main() {
	refuseLentRights()
	// The logs, the cache and the statistics database hold the user's traffic: owner-only, whoever
	// creates them (the library included).
	syscall.Umask(0o077)
	if len(os.Args) > 1 && os.Args[1] == libraryConfigCommand {
		if err := printLibraryConfig(os.Args[2:], os.Stdout); err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(2)
		}
		os.Exit(0)
	}
	if len(os.Args) > 1 && os.Args[1] == tunCleanupCommand {
		if err := runTunCleanup(os.Args[2:], os.Stdout); err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		os.Exit(0)
	}
	starterGone := watchStarter()
	args, err := parseArguments(os.Args[1:])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
	svc := newService(args)
	if err := svc.start(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		if err := svc.shutdown(); err != nil {
			fmt.Fprintln(os.Stderr, err)
		}
		os.Exit(1)
	}
	signals := make(chan os.Signal, 1)
	signal.Notify(signals, os.Interrupt, syscall.SIGTERM, syscall.SIGHUP)
	select {
	case <-signals:
	case <-svc.done:
	case <-starterGone:
	}
	// The program waits for this process to end before it calls the core stopped: whatever the library
	// is doing in its close, the process ends within the limit.
	closed := make(chan struct{})
	go func() {
		if err := svc.shutdown(); err != nil {
			fmt.Fprintln(os.Stderr, err)
		}
		close(closed)
	}()
	select {
	case <-closed:
	case <-time.After(stopLimit):
	}
	if err := svc.startFailure(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	os.Exit(0)
}
