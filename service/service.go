package main

import (
	"context"
	"crypto/subtle"
	"encoding/json"
	"errors"
	"fmt"
	"net"
	"net/http"
	"os"
	"strconv"
	"sync"
	"time"
)

// settings is the part of "service.json" the service reads.
type settings struct {
	ControlPort int    `json:"control_port"`
	BaseDir     string `json:"base_dir"`
	WorkDir     string `json:"work_dir"`
	CacheDir    string `json:"cache_dir"`
	CorePath    string `json:"core_path"`
	LogPath     string `json:"log_path"`
	ErrPath     string `json:"err_path"`
	Secret      string `json:"secret"`
}

func readSettings(path string) (settings, error) {
	var s settings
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

	access     sync.Mutex // guards settings and core across commands
	settings   settings
	core       *coreInstance
	commands   *http.Server
	controller *controller
	readiness  net.Conn
	stopOnce   sync.Once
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
	s.commands = &http.Server{Handler: http.HandlerFunc(s.command), ReadHeaderTimeout: 10 * time.Second}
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
	s.core = core
	if s.controller != nil {
		s.controller.setCore(core)
	}
	return s.announceReadiness()
}

// announceReadiness opens the readiness connection and names the secret on it, so the program can
// tell this process from anything else that connects to its port.
func (s *coreService) announceReadiness() error {
	conn, err := net.DialTimeout("tcp", net.JoinHostPort("127.0.0.1", strconv.Itoa(s.args.connectedPort)), 5*time.Second)
	if err != nil {
		return fmt.Errorf("readiness connection: %w", err)
	}
	if _, err := conn.Write([]byte(s.settings.Secret + "\n")); err != nil {
		conn.Close()
		return fmt.Errorf("readiness connection: %w", err)
	}
	s.readiness = conn
	return nil
}

func (s *coreService) shutdown() {
	s.access.Lock()
	defer s.access.Unlock()
	if s.controller != nil {
		s.controller.close()
	}
	if s.core != nil {
		s.core.close()
		s.core = nil
	}
	if s.commands != nil {
		ctx, cancel := context.WithTimeout(context.Background(), time.Second)
		s.commands.Shutdown(ctx)
		cancel()
	}
	if s.readiness != nil {
		s.readiness.Close()
	}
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

func (s *coreService) command(w http.ResponseWriter, r *http.Request) {
	s.access.Lock()
	secret := s.settings.Secret
	s.access.Unlock()
	if !bearerMatches(r, secret) {
		w.WriteHeader(http.StatusUnauthorized)
		return
	}
	if r.Method != http.MethodGet {
		writeJSON(w, http.StatusMethodNotAllowed, map[string]string{"err": "method not allowed"})
		return
	}
	switch r.URL.Path {
	case "/stop":
		writeJSON(w, http.StatusOK, map[string]any{})
		if f, ok := w.(http.Flusher); ok {
			f.Flush()
		}
		s.stopOnce.Do(func() { close(s.done) })
	case "/reload":
		timeout := 20 * time.Second
		if v, err := strconv.Atoi(r.URL.Query().Get("timeout")); err == nil && v > 0 {
			timeout = time.Duration(v) * time.Second
		}
		writeJSON(w, http.StatusOK, s.reload(timeout))
	case "/clashiApiConnections":
		s.access.Lock()
		core := s.core
		s.access.Unlock()
		if core == nil {
			writeJSON(w, http.StatusOK, map[string]any{"downloadTotal": 0, "uploadTotal": 0, "memory": 0})
			return
		}
		withList := r.URL.Query().Get("includeConnections") == "true"
		var names map[string]string
		if withList {
			names = ruleNamesByText(core)
		}
		writeJSON(w, http.StatusOK, core.connectionsSnapshot(withList, names))
	default:
		writeJSON(w, http.StatusNotFound, map[string]string{"err": "unknown command"})
	}
}

// reload re-reads both files and replaces the core. A configuration that cannot be read or built is
// refused with the old core left running; once the old core is closed, a new one that fails to start
// asks the program to stop and start the service again.
func (s *coreService) reload(timeout time.Duration) map[string]any {
	s.access.Lock()
	defer s.access.Unlock()
	st, err := readSettings(s.args.serviceConfigPath)
	if err != nil {
		return map[string]any{"err": err.Error()}
	}
	st.ControlPort = s.settings.ControlPort
	st.Secret = s.settings.Secret
	prepared, err := prepareCore(st)
	if err != nil {
		return map[string]any{"err": err.Error()}
	}
	type result struct {
		core *coreInstance
		err  error
	}
	finished := make(chan result, 1)
	old := s.core
	go func() {
		if old != nil {
			old.close()
		}
		core, err := prepared.start()
		finished <- result{core, err}
	}()
	select {
	case res := <-finished:
		s.settings = st
		if res.err != nil {
			s.core = nil
			if s.controller != nil {
				s.controller.setCore(nil)
			}
			return map[string]any{"err": res.err.Error(), "extra": map[string]string{"is_close_error": "true"}}
		}
		if old != nil {
			res.core.started = old.started
		}
		s.core = res.core
		if s.controller != nil {
			s.controller.setCore(res.core)
		}
		return map[string]any{}
	case <-time.After(timeout):
		s.core = nil
		if s.controller != nil {
			s.controller.setCore(nil)
		}
		go func() {
			if res := <-finished; res.core != nil {
				res.core.close()
			}
		}()
		return map[string]any{"err": "reload timeout", "extra": map[string]string{"is_close_error": "true"}}
	}
}
