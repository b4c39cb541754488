package main

import (
	"crypto/subtle"
	"encoding/json"
	"errors"
	"fmt"
	"net"
	"net/http"
	"os"
	"strconv"
	"sync"
	"sync/atomic"
	"time"

	"zelvin/service/corerun"
)

func readSettings(path string) (corerun.Settings, error) {
	var s corerun.Settings
	content, err := os.ReadFile(path)
	if err != nil {
		return s, fmt.Errorf("read service config: %w", err)
	}
	if err := json.Unmarshal(content, &s); err != nil {
		return s, fmt.Errorf("read service config: %w", err)
	}
	if s.ControlPort < 0 || s.ControlPort > 65535 {
		return s, errors.New("read service config: invalid control_port")
	}
	if s.CorePath == "" {
		return s, errors.New("read service config: core_path missing")
	}
	return s, nil
}

type coreService struct {
	args arguments
	done chan struct{}
	// secret is fixed at start: a reload keeps it, so commands check it without waiting for anything.
	secret string

	// reloading lets one reload run at a time and guards settings, which only a reload replaces.
	reloading sync.Mutex
	settings  corerun.Settings
	// access guards core only for the moment it is read or swapped, never across a core's start or
	// close, so commands, the program's poll and stop answer while a reload waits on the library.
	access     sync.Mutex
	core       *coreInstance
	commands   *http.Server
	controller *controller
	readiness  net.Conn
	stopOnce   sync.Once
	// lateFailure is the error of a start that failed after readiness.
	lateFailure atomic.Value
}

func newService(args arguments) *coreService {
	return &coreService{args: args, done: make(chan struct{})}
}

func (s *coreService) start() error {
	st, err := readSettings(s.args.serviceConfigPath)
	if err != nil {
		return err
	}
	s.settings = st
	s.secret = st.Secret
	if st.BaseDir != "" {
		// Relative paths of the configuration (log, cache file, statistics, rule sets) live in the
		// profile folder.
		if err := os.Chdir(st.BaseDir); err != nil {
			return fmt.Errorf("enter base_dir: %w", err)
		}
	}
	commandListener, err := net.Listen("tcp", net.JoinHostPort("127.0.0.1", strconv.Itoa(s.args.httpPort)))
	if err != nil {
		return fmt.Errorf("listen command port: %w", err)
	}
	s.commands = &http.Server{Handler: s.commandHandler(), ReadHeaderTimeout: 10 * time.Second}
	go s.commands.Serve(commandListener)

	if st.ControlPort > 0 {
		s.controller, err = newController(st.ControlPort, st.Secret)
		if err != nil {
			return fmt.Errorf("start clash api server: %w", err)
		}
	}
	core, err := startCore(st)
	if err != nil {
		return err
	}
	s.access.Lock()
	s.core = core
	s.access.Unlock()
	if s.controller != nil {
		s.controller.setCore(core)
	}
	if err := s.announceReadiness(); err != nil {
		return err
	}
	// The library's last start stages run on; should one fail, the core is gone and the process
	// ends as a failed start does.
	go func() {
		err := core.WaitStarted()
		s.access.Lock()
		running := s.core == core
		s.access.Unlock()
		// A core closed by a reload or the stop before its start was over is no failure.
		if err != nil && running {
			s.lateFailure.Store(err)
			s.stopOnce.Do(func() { close(s.done) })
		}
	}()
	return nil
}

// startFailure answers the failure of the library's last start stages after readiness, nil while
// there was none.
func (s *coreService) startFailure() error {
	err, _ := s.lateFailure.Load().(error)
	return err
}

// announceReadiness opens the readiness connection and names the secret on it, so the program can
// tell this process from anything else that connects to its port.
func (s *coreService) announceReadiness() error {
	conn, err := net.DialTimeout("tcp", net.JoinHostPort("127.0.0.1", strconv.Itoa(s.args.connectedPort)), 5*time.Second)
	if err != nil {
		return fmt.Errorf("readiness connection: %w", err)
	}
	if _, err := conn.Write([]byte(s.secret + "\n")); err != nil {
		conn.Close()
		return fmt.Errorf("readiness connection: %w", err)
	}
	s.readiness = conn
	return nil
}

// shutdown closes the ports and the core; it answers what did not close cleanly.
func (s *coreService) shutdown() error {
	var failed []error
	if s.controller != nil {
		failed = append(failed, s.controller.close())
	}
	if core := s.swapCore(nil, false); core != nil {
		core.close()
	}
	if s.commands != nil {
		failed = append(failed, shutdownServer("command port", s.commands))
	}
	if s.readiness != nil {
		if err := s.readiness.Close(); err != nil {
			failed = append(failed, fmt.Errorf("readiness connection: %w", err))
		}
	}
	return errors.Join(failed...)
}

func writeJSON(w http.ResponseWriter, status int, v any) {
	body, _ := json.Marshal(v)
	w.Header().Set("Content-Type", "application/json; charset=utf-8")
	w.WriteHeader(status)
	w.Write(body)
}

// bearerMatches compares the request's bearer secret in constant time.
func bearerMatches(r *http.Request, secret string) bool {
	got := r.Header.Get("Authorization")
	want := "Bearer " + secret
	return subtle.ConstantTimeCompare([]byte(got), []byte(want)) == 1
}

// commandHandler answers the program's commands, each only with the secret.
func (s *coreService) commandHandler() http.Handler {
	mux := http.NewServeMux()
	mux.HandleFunc("GET /stop", func(w http.ResponseWriter, r *http.Request) {
		writeJSON(w, http.StatusOK, doneReply{})
		if f, ok := w.(http.Flusher); ok {
			f.Flush()
		}
		s.stopOnce.Do(func() { close(s.done) })
	})
	mux.HandleFunc("GET /reload", func(w http.ResponseWriter, r *http.Request) {
		timeout := 20 * time.Second
		if v, err := strconv.Atoi(r.URL.Query().Get("timeout")); err == nil && v > 0 {
			timeout = time.Duration(v) * time.Second
		}
		writeJSON(w, http.StatusOK, s.reload(timeout))
	})
	mux.HandleFunc("GET /clashiApiConnections", func(w http.ResponseWriter, r *http.Request) {
		s.access.Lock()
		core := s.core
		s.access.Unlock()
		if core == nil {
			writeJSON(w, http.StatusOK, idleTotals{})
			return
		}
		withList := r.URL.Query().Get("includeConnections") == "true"
		var names map[string]string
		if withList {
			names = ruleNamesByText(core)
		}
		writeJSON(w, http.StatusOK, core.connectionsSnapshot(withList, names))
	})
	mux.HandleFunc("GET /", func(w http.ResponseWriter, r *http.Request) {
		writeJSON(w, http.StatusNotFound, doneReply{Err: "unknown command"})
	})
	mux.HandleFunc("/", func(w http.ResponseWriter, r *http.Request) {
		writeJSON(w, http.StatusMethodNotAllowed, doneReply{Err: "method not allowed"})
	})
	return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		if !bearerMatches(r, s.secret) {
			w.WriteHeader(http.StatusUnauthorized)
			return
		}
		mux.ServeHTTP(w, r)
	})
}

// reload re-reads both files and replaces the core. A configuration that cannot be read or built is
// refused with the old core left running; once the old core is closed, a new one that fails to start
// asks the program to stop and start the service again.
func (s *coreService) reload(timeout time.Duration) doneReply {
	s.reloading.Lock()
	defer s.reloading.Unlock()
	st, err := readSettings(s.args.serviceConfigPath)
	if err != nil {
		return doneReply{Err: err.Error()}
	}
	st.ControlPort = s.settings.ControlPort
	st.Secret = s.secret
	prepared, err := corerun.Prepare(st)
	if err != nil {
		return doneReply{Err: err.Error()}
	}
	type result struct {
		core *coreInstance
		err  error
	}
	finished := make(chan result, 1)
	// The old core is closing from here on: commands see no core rather than one half closed.
	old := s.swapCore(nil, false)
	go func() {
		if old != nil {
			old.close()
		}
		// A reload answers once the new core's start is over.
		core, err := startPrepared(prepared)
		if err == nil {
			if err = core.WaitStarted(); err != nil {
				core.close()
				core = nil
			}
		}
		finished <- result{core, err}
	}()
	select {
	case res := <-finished:
		s.settings = st
		if res.err != nil {
			s.swapCore(nil, true)
			return doneReply{Err: res.err.Error(), Extra: oldCoreClosed}
		}
		if old != nil {
			res.core.Started = old.Started
		}
		s.swapCore(res.core, true)
		return doneReply{}
	case <-time.After(timeout):
		s.swapCore(nil, true)
		go func() {
			if res := <-finished; res.core != nil {
				res.core.close()
			}
		}()
		return doneReply{Err: "reload timeout", Extra: oldCoreClosed}
	}
}

// swapCore puts core in place of the running one and answers the one it replaced. The controller
// is told only once a reload has its outcome.
func (s *coreService) swapCore(core *coreInstance, controller bool) *coreInstance {
	s.access.Lock()
	old := s.core
	s.core = core
	s.access.Unlock()
	if controller && s.controller != nil {
		s.controller.setCore(core)
	}
	return old
}
