package main

import (
	"bufio"
	"bytes"
	"context"
	"crypto/ecdh"
	"crypto/rand"
	"crypto/tls"
	"encoding/base64"
	"encoding/json"
	"fmt"
	"io"
	"net"
	"net/http"
	"net/http/httptest"
	"net/url"
	"os"
	"os/exec"
	"path/filepath"
	"strconv"
	"strings"
	"testing"
	"time"

	box "github.com/sagernet/sing-box"
	"github.com/sagernet/sing-box/option"
	sjson "github.com/sagernet/sing/common/json"
	"github.com/sagernet/sing/service"
	"github.com/sagernet/ws"
	"github.com/sagernet/ws/wsutil"

	"zelvin/service/corerun"
	"zelvin/service/servicetest"
)

const e2eSecret = "0123456789abcdef"

func serviceExe(t testing.TB) string {
	exe := os.Getenv("ZELVIN_SERVICE_EXE")
	if exe == "" {
		t.Skip("ZELVIN_SERVICE_EXE names no built zelvinService (ctest sets it)")
	}
	return exe
}

func realityKeys(t *testing.T) (private, public string) {
	key, err := ecdh.X25519().GenerateKey(rand.Reader)
	if err != nil {
		t.Fatal(err)
	}
	enc := base64.RawURLEncoding
	return enc.EncodeToString(key.Bytes()), enc.EncodeToString(key.PublicKey().Bytes())
}

// startPeer runs a second library instance in the test as the proxy server.
func startPeer(t testing.TB, inbound map[string]any) {
	t.Helper()
	startPeerConfig(t, map[string]any{
		"log":       map[string]any{"disabled": true},
		"inbounds":  []any{inbound},
		"outbounds": []any{map[string]any{"type": "direct", "tag": "direct"}},
	})
}

func startPeerConfig(t testing.TB, config map[string]any) {
	t.Helper()
	content, _ := json.Marshal(config)
	ctx := corerun.BaseContext("")
	options, err := sjson.UnmarshalExtendedContext[option.Options](ctx, content)
	if err != nil {
		t.Fatalf("peer config: %v", err)
	}
	instance, err := box.New(box.Options{Context: service.ExtendContext(ctx), Options: options})
	if err == nil {
		err = instance.Start()
	}
	if err != nil {
		t.Fatalf("peer: %v", err)
	}
	t.Cleanup(func() { instance.Close() })
}

// runningService is one zelvinService process started as the program starts it.
type runningService struct {
	t           testing.TB
	cmd         *exec.Cmd
	dir         string
	commandPort int
	controlPort int
	mixedPort   int
	exited      chan error
	stderr      bytes.Buffer
	// exe is the build to run, ZELVIN_SERVICE_EXE when empty.
	exe string
}

func writeServiceFiles(t testing.TB, dir string, controlPort int, core map[string]any) {
	t.Helper()
	content, _ := json.MarshalIndent(core, "", "  ")
	if err := os.WriteFile(filepath.Join(dir, "service_core.json"), content, 0o600); err != nil {
		t.Fatal(err)
	}
	settings := map[string]any{
		"control_port": controlPort, "base_dir": dir, "work_dir": dir, "cache_dir": dir,
		"core_path": filepath.Join(dir, "service_core.json"), "log_path": filepath.Join(dir, "service_core.log"),
		"err_path": filepath.Join(dir, "service_error.log"), "secret": e2eSecret,
	}
	content, _ = json.MarshalIndent(settings, "", "  ")
	if err := os.WriteFile(filepath.Join(dir, "service.json"), content, 0o600); err != nil {
		t.Fatal(err)
	}
}

// clientConfig is the shape of configuration the program writes: a mixed inbound on loopback, the
// server, the automatic selection over it and a direct outbound.
func clientConfig(mixedPort int, servers []map[string]any, probeURL string) map[string]any {
	outbounds := []any{}
	tags := []any{}
	for _, s := range servers {
		outbounds = append(outbounds, s)
		tags = append(tags, s["tag"])
	}
	outbounds = append(outbounds,
		map[string]any{"type": "urltest", "tag": "urltest_out", "outbounds": tags, "url": probeURL, "interval": "1h", "idle_timeout": "1h"},
		map[string]any{"type": "direct", "tag": "direct_out"},
		map[string]any{"type": "block", "tag": "block_out"})
	return map[string]any{
		"log":       map[string]any{"level": "info", "output": "service_core.log"},
		"inbounds":  []any{map[string]any{"type": "mixed", "tag": "mixed_in", "listen": "127.0.0.1", "listen_port": mixedPort, "users": nil}},
		"outbounds": outbounds,
		"route": map[string]any{"final": "urltest_out", "rules": []any{
			map[string]any{"inbound": []any{"mixed_in"}, "action": "sniff", "name": "sniff[all]"},
			map[string]any{"inbound": []any{"mixed_in"}, "outbound": "urltest_out", "name": "proxy[all]"}}},
		"experimental": map[string]any{"statistics": map[string]any{"enabled": false}},
	}
}

func startService(t testing.TB, core map[string]any, mixedPort int) *runningService {
	t.Helper()
	s := prepareService(t, core, mixedPort)
	s.launch()
	return s
}

// prepareService writes the service's files in a folder of its own, as the program does before it
// launches the service.
func prepareService(t testing.TB, core map[string]any, mixedPort int) *runningService {
	t.Helper()
	dir := t.TempDir()
	s := &runningService{t: t, dir: dir, commandPort: servicetest.FreePort(t, "tcp"), controlPort: servicetest.FreePort(t, "tcp"),
		mixedPort: mixedPort, exited: make(chan error, 1)}
	writeServiceFiles(t, dir, s.controlPort, core)
	return s
}

// launch starts the service on its files and waits for its readiness.
func (s *runningService) launch() {
	t := s.t
	t.Helper()
	exe := s.exe
	if exe == "" {
		exe = serviceExe(t)
	}
	dir := s.dir
	readiness, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	defer readiness.Close()
	s.cmd = exec.Command(exe, "run2", "--service-config="+filepath.Join(dir, "service.json"),
		"--service-http-port="+strconv.Itoa(s.commandPort),
		"--connected-port="+strconv.Itoa(readiness.Addr().(*net.TCPAddr).Port))
	s.cmd.Dir = filepath.Dir(exe)
	s.cmd.Stderr = &s.stderr
	if err := s.cmd.Start(); err != nil {
		t.Fatal(err)
	}
	go func() { s.exited <- s.cmd.Wait() }()
	t.Cleanup(func() {
		if s.cmd.ProcessState == nil {
			s.cmd.Process.Kill()
			<-s.exited
		}
	})
	accepted := make(chan string, 1)
	go func() {
		conn, err := readiness.Accept()
		if err != nil {
			return
		}
		conn.SetReadDeadline(time.Now().Add(2 * time.Second))
		line, _ := bufio.NewReader(conn).ReadString('\n')
		accepted <- line
	}()
	select {
	case line := <-accepted:
		if line != e2eSecret+"\n" {
			t.Fatalf("readiness line %q", line)
		}
	case err := <-s.exited:
		t.Fatalf("service exited before readiness: %v: %s", err, s.stderr.String())
	case <-time.After(60 * time.Second): // generous: several test runs may share the machine
		t.Fatalf("no readiness: %s", s.stderr.String())
	}
}

func (s *runningService) get(port int, path string, secret string) (int, string) {
	req, _ := http.NewRequest(http.MethodGet, "http://127.0.0.1:"+strconv.Itoa(port)+path, nil)
	if secret != "" {
		req.Header.Set("Authorization", "Bearer "+secret)
	}
	client := http.Client{Timeout: 15 * time.Second, Transport: &http.Transport{Proxy: nil}}
	resp, err := client.Do(req)
	if err != nil {
		s.t.Fatalf("GET %s: %v", path, err)
	}
	defer resp.Body.Close()
	body, _ := io.ReadAll(resp.Body)
	return resp.StatusCode, string(body)
}

func (s *runningService) command(path string) string {
	status, body := s.get(s.commandPort, path, e2eSecret)
	if status != http.StatusOK || body == "" {
		s.t.Fatalf("command %s: %d %q", path, status, body)
	}
	return body
}

func (s *runningService) controller(path string) map[string]any {
	status, body := s.get(s.controlPort, path, e2eSecret)
	if status != http.StatusOK {
		s.t.Fatalf("controller %s: %d %q", path, status, body)
	}
	var v map[string]any
	json.Unmarshal([]byte(body), &v)
	return v
}

// stop sends the program's stop command and waits for the process to be gone.
func (s *runningService) stop() {
	s.command("/stop?")
	select {
	case <-s.exited:
	case <-time.After(30 * time.Second):
		s.t.Fatal("the service kept running after stop")
	}
	if s.cmd.ProcessState.ExitCode() != 0 {
		s.t.Errorf("exit code %d", s.cmd.ProcessState.ExitCode())
	}
}

// downloadThrough fetches target through the mixed port. A busy machine may slow a tunnel down a lot,
// and a lost packet can hold a transfer for seconds: the download fails only when no byte came for
// `idle`, or after two minutes in all.
func downloadThrough(mixedPort int, target string, idle time.Duration) ([]byte, error) {
	ctx, cancel := context.WithTimeout(context.Background(), 2*time.Minute)
	defer cancel()
	stalled := time.AfterFunc(idle, cancel)
	defer stalled.Stop()
	proxy, _ := url.Parse("http://127.0.0.1:" + strconv.Itoa(mixedPort))
	client := http.Client{Transport: &http.Transport{Proxy: http.ProxyURL(proxy)}}
	defer client.CloseIdleConnections()
	req, err := http.NewRequestWithContext(ctx, http.MethodGet, target, nil)
	if err != nil {
		return nil, err
	}
	resp, err := client.Do(req)
	if err != nil {
		return nil, err
	}
	defer resp.Body.Close()
	if resp.StatusCode != http.StatusOK {
		return nil, fmt.Errorf("status %d", resp.StatusCode)
	}
	var got bytes.Buffer
	chunk := make([]byte, 32<<10)
	for {
		n, err := resp.Body.Read(chunk)
		if n > 0 {
			got.Write(chunk[:n])
			stalled.Reset(idle)
		}
		if err == io.EOF {
			return got.Bytes(), nil
		}
		if err != nil {
			return got.Bytes(), fmt.Errorf("%w (nothing came for %v, or two minutes passed)", err, idle)
		}
	}
}

// knownBody is served by a local HTTP server; downloads through each protocol must bring it whole.
func knownBody(t testing.TB) ([]byte, *httptest.Server) {
	body := make([]byte, 3<<20)
	rand.Read(body)
	server := httptest.NewServer(http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		switch r.URL.Path {
		case "/generate_204":
			w.WriteHeader(http.StatusNoContent)
		case "/slow":
			// Some bytes, then the connection stays open until the client goes.
			w.Write(body[:64<<10])
			w.(http.Flusher).Flush()
			select {
			case <-r.Context().Done():
			case <-time.After(10 * time.Second):
			}
		default:
			w.Write(body)
		}
	}))
	t.Cleanup(server.Close)
	return body, server
}

// socksPeer starts the proxy server on a SOCKS port of loopback, and the web server behind it.
func socksPeer(t *testing.T) (int, *httptest.Server) {
	_, web := knownBody(t)
	port := servicetest.FreePort(t, "tcp")
	startPeer(t, map[string]any{"type": "socks", "tag": "socks-in", "listen": "127.0.0.1", "listen_port": port})
	return port, web
}

type protocolCase struct {
	name   string
	server func(port int) map[string]any
	// client answers the outbound; wrong names a credential the server does not know.
	client  func(port int, wrong bool) map[string]any
	network string
}

func protocolCases(t *testing.T) []protocolCase {
	cert, key := servicetest.Certificate(t)
	serverTLS := map[string]any{"enabled": true, "server_name": "localhost", "certificate": cert, "key": key}
	clientTLS := func(alpn ...string) map[string]any {
		tls := map[string]any{"enabled": true, "server_name": "localhost", "certificate": cert}
		if len(alpn) > 0 {
			tls["alpn"] = alpn
		}
		return tls
	}
	realityPrivate, realityPublic := realityKeys(t)
	// The Reality server hands unknown clients to a real TLS 1.3 server.
	handshake := httptest.NewUnstartedServer(http.HandlerFunc(func(http.ResponseWriter, *http.Request) {}))
	pair, err := tls.X509KeyPair([]byte(cert), []byte(key))
	if err != nil {
		t.Fatal(err)
	}
	handshake.TLS = &tls.Config{Certificates: []tls.Certificate{pair}, MinVersion: tls.VersionTLS13}
	handshake.StartTLS()
	t.Cleanup(handshake.Close)
	handshakePort, _ := strconv.Atoi(strings.TrimPrefix(handshake.URL, "https://127.0.0.1:"))
	const uuid = "0b8f5c8e-6f49-4b6c-9d0e-3b9a1f0a2c11"
	const otherUUID = "9d1c2b3a-0000-4000-8000-000000000001"
	pick := func(wrong bool, right, other string) string {
		if wrong {
			return other
		}
		return right
	}
	ssKey := base64.StdEncoding.EncodeToString(bytes.Repeat([]byte{7}, 16))
	ssOther := base64.StdEncoding.EncodeToString(bytes.Repeat([]byte{9}, 16))
	srv := func(kind string, port int, extra map[string]any) map[string]any {
		m := map[string]any{"type": kind, "tag": kind + "-in", "listen": "127.0.0.1", "listen_port": port}
		for k, v := range extra {
			m[k] = v
		}
		return m
	}
	cli := func(kind string, port int, extra map[string]any) map[string]any {
		m := map[string]any{"type": kind, "tag": "server-" + kind, "server": "127.0.0.1", "server_port": port}
		for k, v := range extra {
			m[k] = v
		}
		return m
	}
	return []protocolCase{
		{name: "vless", network: "tcp",
			server: func(p int) map[string]any {
				return srv("vless", p, map[string]any{"users": []any{map[string]any{"uuid": uuid}}})
			},
			client: func(p int, w bool) map[string]any {
				return cli("vless", p, map[string]any{"uuid": pick(w, uuid, otherUUID)})
			}},
		{name: "vless reality", network: "tcp",
			server: func(p int) map[string]any {
				return srv("vless", p, map[string]any{"users": []any{map[string]any{"uuid": uuid}},
					"tls": map[string]any{"enabled": true, "server_name": "localhost", "reality": map[string]any{
						"enabled": true, "private_key": realityPrivate, "short_id": []any{"0123abcd"},
						"handshake": map[string]any{"server": "127.0.0.1", "server_port": handshakePort}}}})
			},
			client: func(p int, w bool) map[string]any {
				return cli("vless", p, map[string]any{"uuid": pick(w, uuid, otherUUID),
					"tls": map[string]any{"enabled": true, "server_name": "localhost",
						"utls":    map[string]any{"enabled": true, "fingerprint": "chrome"},
						"reality": map[string]any{"enabled": true, "public_key": realityPublic, "short_id": "0123abcd"}}})
			}},
		{name: "vmess websocket", network: "tcp",
			server: func(p int) map[string]any {
				return srv("vmess", p, map[string]any{"users": []any{map[string]any{"uuid": uuid}},
					"transport": map[string]any{"type": "ws", "path": "/ws"}})
			},
			client: func(p int, w bool) map[string]any {
				return cli("vmess", p, map[string]any{"uuid": pick(w, uuid, otherUUID), "security": "auto",
					"transport": map[string]any{"type": "ws", "path": "/ws", "headers": map[string]any{"Host": []any{"localhost"}}}})
			}},
		{name: "trojan tls", network: "tcp",
			server: func(p int) map[string]any {
				return srv("trojan", p, map[string]any{"users": []any{map[string]any{"password": "trojan-pass"}}, "tls": serverTLS})
			},
			client: func(p int, w bool) map[string]any {
				return cli("trojan", p, map[string]any{"password": pick(w, "trojan-pass", "nope"), "tls": clientTLS()})
			}},
		{name: "shadowsocks 2022", network: "tcp",
			server: func(p int) map[string]any {
				return srv("shadowsocks", p, map[string]any{"method": "2022-blake3-aes-128-gcm", "password": ssKey})
			},
			client: func(p int, w bool) map[string]any {
				return cli("shadowsocks", p, map[string]any{"method": "2022-blake3-aes-128-gcm", "password": pick(w, ssKey, ssOther)})
			}},
		{name: "hysteria2", network: "udp",
			server: func(p int) map[string]any {
				return srv("hysteria2", p, map[string]any{"users": []any{map[string]any{"password": "hy2-pass"}}, "tls": serverTLS})
			},
			client: func(p int, w bool) map[string]any {
				return cli("hysteria2", p, map[string]any{"password": pick(w, "hy2-pass", "nope"), "tls": clientTLS()})
			}},
		{name: "tuic", network: "udp",
			server: func(p int) map[string]any {
				return srv("tuic", p, map[string]any{"users": []any{map[string]any{"uuid": uuid, "password": "tuic-pass"}},
					"congestion_control": "bbr", "tls": map[string]any{"enabled": true, "server_name": "localhost",
						"certificate": cert, "key": key, "alpn": []any{"h3"}}})
			},
			client: func(p int, w bool) map[string]any {
				return cli("tuic", p, map[string]any{"uuid": uuid, "password": pick(w, "tuic-pass", "nope"),
					"congestion_control": "bbr", "tls": clientTLS("h3")})
			}},
		{name: "socks", network: "tcp",
			server: func(p int) map[string]any {
				return srv("socks", p, map[string]any{"users": []any{map[string]any{"username": "u", "password": "socks-pass"}}})
			},
			client: func(p int, w bool) map[string]any {
				return cli("socks", p, map[string]any{"username": "u", "password": pick(w, "socks-pass", "nope")})
			}},
		{name: "http", network: "tcp",
			server: func(p int) map[string]any {
				return srv("http", p, map[string]any{"users": []any{map[string]any{"username": "u", "password": "http-pass"}}})
			},
			client: func(p int, w bool) map[string]any {
				return cli("http", p, map[string]any{"username": "u", "password": pick(w, "http-pass", "nope")})
			}},
	}
}

func number(v any) float64 {
	f, _ := v.(float64)
	return f
}

// Through each protocol, against a second library instance as the server: the download arrives
// whole, the delay test is real, the connection feed counts the traffic, and stop leaves no process.
// With a wrong credential the delay test and the download fail, without hanging.
func TestTrafficThroughEveryProtocol(t *testing.T) {
	serviceExe(t)
	body, web := knownBody(t)
	probe := web.URL + "/generate_204"
	for _, c := range protocolCases(t) {
		t.Run(c.name, func(t *testing.T) {
			serverPort := servicetest.FreePort(t, c.network)
			startPeer(t, c.server(serverPort))
			for _, wrong := range []bool{false, true} {
				mixed := servicetest.FreePort(t, "tcp")
				outbound := c.client(serverPort, wrong)
				s := startService(t, clientConfig(mixed, []map[string]any{outbound}, probe), mixed)
				tag := outbound["tag"].(string)
				delay := s.controller("/proxies/" + url.PathEscape(tag) + "/delay?timeout=3&url=" + url.QueryEscape(probe))
				started := time.Now()
				got, err := downloadThrough(mixed, web.URL+"/body", 10*time.Second)
				if wrong {
					if number(delay["delay"]) != 0 || delay["message"] == "" {
						t.Errorf("wrong credential: delay %v", delay)
					}
					if err == nil && bytes.Equal(got, body) {
						t.Errorf("wrong credential: the download arrived")
					}
					if time.Since(started) > 9*time.Second {
						t.Errorf("wrong credential: the download hung for %v", time.Since(started))
					}
					s.stop()
					continue
				}
				if number(delay["delay"]) <= 0 {
					t.Errorf("delay %v", delay)
				}
				if err != nil || !bytes.Equal(got, body) {
					t.Fatalf("download: %d of %d bytes, %v", len(got), len(body), err)
				}
				var totals map[string]any
				json.Unmarshal([]byte(s.command("/clashiApiConnections?includeConnections=false&")), &totals)
				if number(totals["downloadTotal"]) < float64(len(body)) {
					t.Errorf("download total %v after %d bytes", totals["downloadTotal"], len(body))
				}
				s.stop()
			}
		})
	}
}

// The command port and the controller take only the secret, listen on loopback only, and a reload
// with another server list changes the servers while the controller stays where it was.
func TestSecretsLoopbackAndReload(t *testing.T) {
	serviceExe(t)
	socksPort, web := socksPeer(t)
	probe := web.URL + "/generate_204"
	server := func(tag string) map[string]any {
		return map[string]any{"type": "socks", "tag": tag, "server": "127.0.0.1", "server_port": socksPort}
	}
	mixed := servicetest.FreePort(t, "tcp")
	s := startService(t, clientConfig(mixed, []map[string]any{server("HK 01")}, probe), mixed)

	for _, secret := range []string{"", "wrong-secret"} {
		for _, path := range []string{"/stop?", "/reload?timeout=5&", "/clashiApiConnections?includeConnections=false&"} {
			if status, body := s.get(s.commandPort, path, secret); status != http.StatusUnauthorized || body != "" {
				t.Errorf("command %s with secret %q: %d %q", path, secret, status, body)
			}
		}
		if status, _ := s.get(s.controlPort, "/proxies", secret); status != http.StatusUnauthorized {
			t.Errorf("controller with secret %q: %d", secret, status)
		}
	}
	if status, _ := s.get(s.controlPort, "/proxies?token="+e2eSecret, ""); status != http.StatusOK {
		t.Errorf("controller with the token in the query: %d", status)
	}
	// Only the program's commands, and only as GET: a stop by another method stops nothing.
	for _, c := range []struct{ method, path, answer string }{
		{http.MethodPost, "/stop?", `{"err":"method not allowed"}`},
		{http.MethodGet, "/restart?", `{"err":"unknown command"}`},
	} {
		if status, body := s.send(s.commandPort, c.method, c.path, ""); string(body) != c.answer {
			t.Errorf("%s %s: %d %s, want %s", c.method, c.path, status, body, c.answer)
		}
	}
	// Only loopback: the ports refuse on any other local address.
	if addrs, err := net.InterfaceAddrs(); err == nil {
		for _, a := range addrs {
			ip, _, _ := net.ParseCIDR(a.String())
			if ip == nil || ip.IsLoopback() || ip.To4() == nil {
				continue
			}
			for _, port := range []int{s.commandPort, s.controlPort, s.mixedPort} {
				if conn, err := net.DialTimeout("tcp", net.JoinHostPort(ip.String(), strconv.Itoa(port)), time.Second); err == nil {
					conn.Close()
					t.Errorf("port %d answers on %s", port, ip)
				}
			}
		}
	}

	// The connection feed names the rule as the configuration named it, and counts the traffic.
	proxy, _ := url.Parse("http://127.0.0.1:" + strconv.Itoa(mixed))
	open := &http.Transport{Proxy: http.ProxyURL(proxy)}
	defer open.CloseIdleConnections()
	resp, err := (&http.Client{Transport: open, Timeout: 10 * time.Second}).Get(web.URL + "/slow")
	if err != nil {
		t.Fatal(err)
	}
	io.ReadFull(resp.Body, make([]byte, 64<<10))
	feed, _, _, err := ws.Dial(context.Background(), "ws://127.0.0.1:"+strconv.Itoa(s.controlPort)+"/connections/?token="+e2eSecret+"&noConnections=false")
	if err != nil {
		t.Fatalf("connection feed: %v", err)
	}
	frame, err := wsutil.ReadServerText(feed)
	feed.Close()
	if err != nil {
		t.Fatalf("connection feed: %v", err)
	}
	var snapshot struct {
		DownloadTotal int64 `json:"downloadTotal"`
		Connections   []struct {
			Rule     string `json:"rule"`
			Download int64  `json:"download"`
		} `json:"connections"`
	}
	json.Unmarshal(frame, &snapshot)
	if len(snapshot.Connections) == 0 || snapshot.Connections[0].Rule != "proxy[all]" || snapshot.Connections[0].Download == 0 {
		t.Errorf("connection feed: %s", frame)
	}
	resp.Body.Close()

	writeServiceFiles(t, s.dir, s.controlPort, clientConfig(mixed, []map[string]any{server("JP 02"), server("US 03")}, probe))
	if reply := s.command("/reload?timeout=10&"); reply != "{}" {
		t.Fatalf("reload: %s", reply)
	}
	proxies := s.controller("/proxies")["proxies"].(map[string]any)
	if _, ok := proxies["HK 01"]; ok {
		t.Errorf("the old server is still there after the reload")
	}
	for _, tag := range []string{"JP 02", "US 03"} {
		if _, ok := proxies[tag]; !ok {
			t.Errorf("%s missing after the reload", tag)
		}
	}
	if d := s.controller("/proxies/JP%2002/delay?timeout=3&url=" + url.QueryEscape(probe)); number(d["delay"]) <= 0 {
		t.Errorf("delay after the reload: %v", d)
	}
	if group := s.controller("/group/urltest_out"); fmt.Sprint(group["all"]) != "[JP 02 US 03]" {
		t.Errorf("group after the reload: %v", group)
	}

	// A configuration the core refuses leaves the running one in place and names the fault.
	writeServiceFiles(t, s.dir, s.controlPort, map[string]any{"outbounds": []any{map[string]any{"type": "mieru", "tag": "M"}}})
	var refused map[string]any
	json.Unmarshal([]byte(s.command("/reload?timeout=10&")), &refused)
	if !strings.Contains(fmt.Sprint(refused["err"]), `server "M"`) || refused["extra"] != nil {
		t.Errorf("refused reload: %v", refused)
	}
	if got, err := downloadThrough(mixed, web.URL+"/body", 10*time.Second); err != nil || len(got) == 0 {
		t.Errorf("download after a refused reload: %v", err)
	}

	// A core that cannot start once the old one is closed asks the program to stop and start again.
	busy, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	defer busy.Close()
	writeServiceFiles(t, s.dir, s.controlPort, clientConfig(busy.Addr().(*net.TCPAddr).Port, []map[string]any{server("JP 02")}, probe))
	var failed map[string]any
	json.Unmarshal([]byte(s.command("/reload?timeout=10&")), &failed)
	if failed["err"] == nil || fmt.Sprint(failed["extra"]) != "map[is_close_error:true]" {
		t.Errorf("reload onto a busy port: %v", failed)
	}
	s.stop()
}

// pacedServer sends `size` bytes in steps over about `duration`, then holds the connection open until
// the client goes, so a connection stays listed with its whole transfer counted.
func pacedServer(t testing.TB, size int, duration time.Duration) *httptest.Server {
	const steps = 50
	server := httptest.NewServer(http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		chunk := make([]byte, size/steps)
		for i := 0; i < steps; i++ {
			if _, err := w.Write(chunk); err != nil {
				return
			}
			w.(http.Flusher).Flush()
			time.Sleep(duration / steps)
		}
		<-r.Context().Done()
	}))
	t.Cleanup(server.Close)
	return server
}

// readPaced reads the paced body through a proxy port and keeps the connection until `release`.
func readPaced(mixedPort int, target string, size int, release <-chan struct{}, read chan<- error) {
	proxy, _ := url.Parse("http://127.0.0.1:" + strconv.Itoa(mixedPort))
	client := http.Client{Transport: &http.Transport{Proxy: http.ProxyURL(proxy)}}
	resp, err := client.Get(target)
	if err == nil {
		_, err = io.ReadFull(resp.Body, make([]byte, size))
	}
	read <- err
	<-release
	if resp != nil {
		resp.Body.Close()
	}
	client.CloseIdleConnections()
}

// While a transfer runs, every figure of the snapshot is a real one from the library's tracker: the
// speeds and counts move, the direct share is the direct port's traffic, and the connection feed's
// row reaches the size that went through.
func TestSnapshotFollowsTheTransfer(t *testing.T) {
	serviceExe(t)
	const size = 50 << 17
	paced := pacedServer(t, size, 3*time.Second)
	_, web := knownBody(t)
	socksPort := servicetest.FreePort(t, "tcp")
	startPeer(t, map[string]any{"type": "socks", "tag": "socks-in", "listen": "127.0.0.1", "listen_port": socksPort})
	mixed, direct := servicetest.FreePort(t, "tcp"), servicetest.FreePort(t, "tcp")
	config := clientConfig(mixed, []map[string]any{{"type": "socks", "tag": "S", "server": "127.0.0.1", "server_port": socksPort}},
		web.URL+"/generate_204")
	config["inbounds"] = append(config["inbounds"].([]any),
		map[string]any{"type": "mixed", "tag": "direct_in", "listen": "127.0.0.1", "listen_port": direct})
	route := config["route"].(map[string]any)
	route["find_process"] = true
	route["rules"] = append([]any{map[string]any{"inbound": []any{"direct_in"}, "outbound": "direct_out", "name": "direct[all]"}},
		route["rules"].([]any)...)
	s := startService(t, config, mixed)

	snapshot := func() map[string]any {
		var v map[string]any
		decoder := json.NewDecoder(strings.NewReader(s.command("/clashiApiConnections?includeConnections=false&")))
		decoder.UseNumber()
		decoder.Decode(&v)
		return v
	}
	figure := func(v map[string]any, key string) int64 {
		n, _ := v[key].(json.Number).Int64()
		return n
	}
	rest := snapshot()
	if started, err := time.Parse(time.RFC3339Nano, fmt.Sprint(rest["startTime"])); err != nil || time.Since(started) > time.Minute {
		t.Errorf("start time %v: %v", rest["startTime"], err)
	}
	for _, key := range []string{"goroutines", "threadCount", "memory"} {
		if figure(rest, key) <= 0 {
			t.Errorf("%s at rest: %v", key, rest[key])
		}
	}

	release := make(chan struct{})
	read := make(chan error, 2)
	go readPaced(mixed, paced.URL+"/proxied", size, release, read)
	go readPaced(direct, paced.URL+"/direct", size, release, read)
	defer close(release)

	moving := map[string]bool{}
	deadline := time.Now().Add(10 * time.Second)
	for len(moving) < 3 && time.Now().Before(deadline) {
		v := snapshot()
		if figure(v, "downloadSpeed") > 0 {
			moving["speed"] = true
		}
		if figure(v, "connectionsInCount") >= 2 && figure(v, "connectionsOutCount") >= 2 {
			moving["counts"] = true
		}
		if d := figure(v, "downloadTotalDirect"); d > 0 && d < figure(v, "downloadTotal") {
			moving["direct share"] = true
		}
		time.Sleep(100 * time.Millisecond)
	}
	if len(moving) < 3 {
		t.Errorf("during the transfer only %v moved", moving)
	}
	for i := 0; i < 2; i++ {
		if err := <-read; err != nil {
			t.Fatalf("transfer: %v", err)
		}
	}
	after := snapshot()
	if d, all := figure(after, "downloadTotalDirect"), figure(after, "downloadTotal"); d < size || all < 2*size {
		t.Errorf("totals after the transfers: direct %d of %d", d, all)
	}

	// The feed's row of the proxied connection, still open, carries the whole transfer.
	feed, _, _, err := ws.Dial(context.Background(), "ws://127.0.0.1:"+strconv.Itoa(s.controlPort)+"/connections?token="+e2eSecret)
	if err != nil {
		t.Fatalf("connection feed: %v", err)
	}
	defer feed.Close()
	frame, err := wsutil.ReadServerText(feed)
	if err != nil {
		t.Fatalf("connection feed: %v", err)
	}
	var message struct {
		Connections []struct {
			Download int64  `json:"download"`
			Rule     string `json:"rule"`
			Metadata struct {
				ProcessPath string `json:"processPath"`
			} `json:"metadata"`
		} `json:"connections"`
	}
	json.Unmarshal(frame, &message)
	rows := map[string]int64{}
	self, _ := os.Executable()
	for _, c := range message.Connections {
		rows[c.Rule] = c.Download
		if c.Metadata.ProcessPath != self {
			t.Errorf("process path %q, the system gives %q", c.Metadata.ProcessPath, self)
		}
	}
	if rows["proxy[all]"] < size || rows["direct[all]"] < size {
		t.Errorf("feed rows: %v, want %d each: %.300s", rows, size, frame)
	}
	s.stop()
}

// The program is told the core is ready while the library still finishes its start: from that moment
// each connection is routed by every rule (a rule on a rule set included, whose set the router joins
// late in its start), and the controller answers at once, the library's own paths too.
func TestReadyMeansRoutedAndAnswering(t *testing.T) {
	serviceExe(t)
	body, web := knownBody(t)
	_, blocked := knownBody(t)
	blockedPort := blocked.Listener.Addr().(*net.TCPAddr).Port
	mixed := servicetest.FreePort(t, "tcp")
	config := clientConfig(mixed, []map[string]any{{"type": "direct", "tag": "S"}}, web.URL+"/generate_204")
	route := config["route"].(map[string]any)
	route["rule_set"] = []any{map[string]any{"type": "inline", "tag": "blocked", "rules": []any{map[string]any{"port": []any{blockedPort}}}}}
	route["rules"] = append([]any{map[string]any{"rule_set": []any{"blocked"}, "action": "reject", "name": "blocked"}},
		route["rules"].([]any)...)
	s := startService(t, config, mixed)
	defer s.stop()

	if status, answer := s.get(s.controlPort, "/proxies", e2eSecret); status != http.StatusOK || !strings.Contains(answer, `"urltest_out"`) {
		t.Errorf("the library's controller at readiness: %d %.200q", status, answer)
	}
	if got, err := downloadThrough(mixed, blocked.URL+"/file", 10*time.Second); err == nil {
		t.Errorf("a connection the rule set refuses went through at readiness, %d bytes", len(got))
	}
	if got, err := downloadThrough(mixed, web.URL+"/file", 10*time.Second); err != nil || !bytes.Equal(got, body) {
		t.Errorf("the connection at readiness: %v, %d of %d bytes", err, len(got), len(body))
	}
}

// The service looks up the process behind each connection itself, so the library no longer does it
// for every connection; where a rule matches on the process, the library still looks it up and the
// rule decides: one naming this test's own program takes its connections, one naming another does not.
func TestProcessRulesStillMatch(t *testing.T) {
	serviceExe(t)
	body, web := knownBody(t)
	self, err := os.Executable()
	if err != nil {
		t.Skip("the system names no path of this program")
	}
	for _, c := range []struct {
		name, path string
		refused    bool
	}{
		{"a rule on this program refuses its connections", self, true},
		{"a rule on another program leaves them be", "/nonexistent/program", false},
	} {
		t.Run(c.name, func(t *testing.T) {
			mixed := servicetest.FreePort(t, "tcp")
			config := clientConfig(mixed, []map[string]any{{"type": "direct", "tag": "S"}}, web.URL+"/generate_204")
			route := config["route"].(map[string]any)
			route["find_process"] = true
			route["rules"] = append([]any{map[string]any{"process_path": []any{c.path}, "action": "reject", "name": "refused"}},
				route["rules"].([]any)...)
			s := startService(t, config, mixed)
			defer s.stop()
			got, err := downloadThrough(mixed, web.URL+"/file", 10*time.Second)
			if c.refused && err == nil {
				t.Errorf("the connection went through, %d bytes", len(got))
			}
			if !c.refused && (err != nil || !bytes.Equal(got, body)) {
				t.Errorf("the connection was held: %v, %d of %d bytes", err, len(got), len(body))
			}
		})
	}
}

// A reload that hangs in the library (a rule set whose server takes the request and never answers)
// holds no command: the connection figures and stop answer at once, and stop ends the process.
func TestCommandsAnswerDuringAHangingReload(t *testing.T) {
	serviceExe(t)
	silent, asked := silentServer(t)
	socksPort := servicetest.FreePort(t, "tcp")
	server := map[string]any{"type": "socks", "tag": "HK 01", "server": "127.0.0.1", "server_port": socksPort}
	mixed := servicetest.FreePort(t, "tcp")
	config := clientConfig(mixed, []map[string]any{server}, "http://127.0.0.1:1/generate_204")
	s := startService(t, config, mixed)

	route := config["route"].(map[string]any)
	route["rule_set"] = []any{map[string]any{"type": "remote", "tag": "silent", "format": "binary",
		"url": "http://" + silent.Addr().String() + "/rules.srs", "download_detour": "direct_out"}}
	route["rules"] = append(route["rules"].([]any), map[string]any{"rule_set": []any{"silent"}, "outbound": "direct_out", "name": "direct[silent]"})
	writeServiceFiles(t, s.dir, s.controlPort, config)
	go func() {
		req, _ := http.NewRequest(http.MethodGet, "http://127.0.0.1:"+strconv.Itoa(s.commandPort)+"/reload?timeout=60&", nil)
		req.Header.Set("Authorization", "Bearer "+e2eSecret)
		if resp, err := (&http.Client{Transport: &http.Transport{Proxy: nil}}).Do(req); err == nil {
			resp.Body.Close()
		}
	}()
	select {
	case <-asked:
	case <-time.After(20 * time.Second):
		t.Fatal("the reload never asked for the rule set")
	}

	quick := http.Client{Timeout: 200 * time.Millisecond, Transport: &http.Transport{Proxy: nil}}
	for _, path := range []string{"/clashiApiConnections?includeConnections=false&", "/stop?"} {
		req, _ := http.NewRequest(http.MethodGet, "http://127.0.0.1:"+strconv.Itoa(s.commandPort)+path, nil)
		req.Header.Set("Authorization", "Bearer "+e2eSecret)
		started := time.Now()
		resp, err := quick.Do(req)
		if err != nil {
			t.Fatalf("%s during the reload: %v", path, err)
		}
		resp.Body.Close()
		if resp.StatusCode != http.StatusOK {
			t.Errorf("%s during the reload: %d after %v", path, resp.StatusCode, time.Since(started))
		}
	}
	select {
	case <-s.exited:
	case <-time.After(8 * time.Second):
		t.Fatal("the service kept running after stop during a reload")
	}
}

// silentServer takes connections and never answers them, until the test ends; asked tells of each.
func silentServer(t testing.TB) (net.Listener, <-chan struct{}) {
	silent, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { silent.Close() })
	asked := make(chan struct{}, 1)
	go func() {
		for {
			conn, err := silent.Accept()
			if err != nil {
				return
			}
			defer conn.Close()
			select {
			case asked <- struct{}{}:
			default:
			}
		}
	}()
	return silent, asked
}
