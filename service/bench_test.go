package main

import (
	"bytes"
	"encoding/json"
	"fmt"
	"io"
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
)

func rssKiB(pid int) float64 {
	status, err := os.ReadFile("/proc/" + strconv.Itoa(pid) + "/status")
	if err != nil {
		return 0
	}
	for _, line := range strings.Split(string(status), "\n") {
		if strings.HasPrefix(line, "VmRSS:") {
			v, _ := strconv.ParseFloat(strings.Fields(line)[1], 64)
			return v
		}
	}
	return 0
}

// Start-to-ready time and resident memory of the service with 1 and 1,000 servers.
func BenchmarkStartToReady(b *testing.B) {
	for _, count := range []int{1, 1000} {
		b.Run(fmt.Sprintf("outbounds=%d", count), func(b *testing.B) {
			servers := make([]map[string]any, count)
			for i := range servers {
				servers[i] = map[string]any{"type": "socks", "tag": fmt.Sprintf("server %d", i), "server": "127.0.0.1", "server_port": 9}
			}
			var rss, total float64
			for i := 0; i < b.N; i++ {
				mixed := freePort(b, "tcp")
				started := time.Now()
				s := startService(b, clientConfig(mixed, servers, "http://127.0.0.1:9/"), mixed)
				total += float64(time.Since(started).Milliseconds())
				rss += rssKiB(s.cmd.Process.Pid)
				s.stop()
			}
			b.ReportMetric(total/float64(b.N), "ms/ready")
			b.ReportMetric(rss/float64(b.N)/1024, "MiB-RSS")
		})
	}
}

// Bulk download through the mixed port (direct outbound) against the same download straight.
func BenchmarkThroughput(b *testing.B) {
	body := bytes.Repeat([]byte("0123456789abcdef"), 4<<20) // 64 MiB
	web := httptest.NewServer(http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) { w.Write(body) }))
	defer web.Close()
	mixed := freePort(b, "tcp")
	direct := map[string]any{"type": "direct", "tag": "server-direct"}
	s := startService(b, clientConfig(mixed, []map[string]any{direct}, web.URL), mixed)
	defer s.stop()
	measure := func(get func() (int64, error)) float64 {
		var bytesRead int64
		started := time.Now()
		for i := 0; i < b.N; i++ {
			n, err := get()
			if err != nil {
				b.Fatal(err)
			}
			bytesRead += n
		}
		return float64(bytesRead) / time.Since(started).Seconds() / (1 << 20)
	}
	plain := measure(func() (int64, error) {
		resp, err := http.Get(web.URL)
		if err != nil {
			return 0, err
		}
		defer resp.Body.Close()
		return io.Copy(io.Discard, resp.Body)
	})
	proxied := measure(func() (int64, error) {
		got, err := downloadThrough(mixed, web.URL, time.Minute)
		return int64(len(got)), err
	})
	b.ReportMetric(plain, "MiB/s-direct")
	b.ReportMetric(proxied, "MiB/s-mixed")
	b.ReportMetric(proxied/plain, "ratio")
}

// The translation of a profile with many servers, each read by the library's parser and walked beside
// its schema, runs on every start and reload.
func BenchmarkTranslationOfALargeProfile(b *testing.B) {
	outbounds := []any{}
	tags := []any{}
	for i := 0; i < 2000; i++ {
		tag := fmt.Sprintf("server %d", i)
		outbounds = append(outbounds, map[string]any{"type": "vless", "tag": tag, "server": "127.0.0.1", "server_port": 443,
			"uuid": "0b8f5c8e-6f49-4b6c-9d0e-3b9a1f0a2c11", "tls": map[string]any{"enabled": true, "server_name": "x.example"},
			"transport": map[string]any{"type": "ws", "path": "/ws"}, "x_custom": 1})
		tags = append(tags, tag)
	}
	outbounds = append(outbounds, map[string]any{"type": "urltest", "tag": "auto", "outbounds": tags},
		map[string]any{"type": "shadowsocksr", "tag": "old", "server": "127.0.0.1", "server_port": 1})
	content, _ := json.Marshal(map[string]any{"outbounds": outbounds, "route": map[string]any{"final": "auto"}})
	b.ResetTimer()
	for i := 0; i < b.N; i++ {
		if _, err := translate(content, ""); err != nil {
			b.Fatal(err)
		}
	}
}

// firstByte asks the web server through the proxy port until the first byte of the answer arrives,
// for as long as the port is not listening yet.
func firstByte(b *testing.B, mixedPort int, target string, within time.Duration) {
	proxy, _ := url.Parse("http://127.0.0.1:" + strconv.Itoa(mixedPort))
	client := http.Client{Timeout: within, Transport: &http.Transport{Proxy: http.ProxyURL(proxy), DisableKeepAlives: true}}
	deadline := time.Now().Add(within)
	for time.Now().Before(deadline) {
		resp, err := client.Get(target)
		if err == nil {
			_, err = resp.Body.Read(make([]byte, 1))
			resp.Body.Close()
			if err == nil || err == io.EOF {
				return
			}
		}
		time.Sleep(time.Millisecond)
	}
	b.Fatalf("no first byte through port %d", mixedPort)
}

// From the launch of the process to the first byte through its mixed port, for the service as the
// program launches it (readiness first, then the request) and for the library alone on the same
// configuration and the same server (asked until its port answers).
func BenchmarkConnectToFirstByte(b *testing.B) {
	serviceExe(b)
	peerExe := os.Getenv("ZELVIN_TEST_PEER_EXE")
	if peerExe == "" {
		b.Skip("ZELVIN_TEST_PEER_EXE names no built zelvinTestPeer")
	}
	web := httptest.NewServer(http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) { w.Write([]byte("hello")) }))
	defer web.Close()
	socksPort := freePort(b, "tcp")
	startPeer(b, map[string]any{"type": "socks", "tag": "socks-in", "listen": "127.0.0.1", "listen_port": socksPort})
	server := map[string]any{"type": "socks", "tag": "S", "server": "127.0.0.1", "server_port": socksPort}

	var zelvin, library time.Duration
	for i := 0; i < b.N; i++ {
		mixed := freePort(b, "tcp")
		started := time.Now()
		s := startService(b, clientConfig(mixed, []map[string]any{server}, web.URL), mixed)
		firstByte(b, mixed, web.URL, 10*time.Second)
		zelvin += time.Since(started)
		s.stop()

		mixed = freePort(b, "tcp")
		// The library is given the configuration as the service hands it over.
		content, _ := json.Marshal(clientConfig(mixed, []map[string]any{server}, web.URL))
		tr, err := translate(content, b.TempDir())
		if err != nil {
			b.Fatal(err)
		}
		tr.config["log"] = map[string]any{"disabled": true}
		path := filepath.Join(b.TempDir(), "library.json")
		content, _ = json.Marshal(tr.config)
		if err := os.WriteFile(path, content, 0o600); err != nil {
			b.Fatal(err)
		}
		started = time.Now()
		alone := exec.Command(peerExe, path)
		if err := alone.Start(); err != nil {
			b.Fatal(err)
		}
		firstByte(b, mixed, web.URL, 10*time.Second)
		library += time.Since(started)
		alone.Process.Kill()
		alone.Wait()
	}
	b.ReportMetric(float64(zelvin.Milliseconds())/float64(b.N), "ms-service")
	b.ReportMetric(float64(library.Milliseconds())/float64(b.N), "ms-library")
	b.ReportMetric(float64((zelvin-library).Milliseconds())/float64(b.N), "ms-difference")
}

// A stop right after the start, in a network namespace whose default route leads nowhere: the DHCP
// servers the default DNS list asks for at start never answer, and the stop must not wait for them.
// The benchmark runs itself again inside such a namespace.
func BenchmarkStopAfterStart(b *testing.B) {
	serviceExe(b)
	if os.Getenv("ZELVIN_BENCH_SILENT_NETWORK") == "" {
		setup := "ip link set lo up && ip link add silent0 type veth peer name silent1 && ip link set silent1 up && " +
			"ip link set silent0 up && " +
			"ip addr add 192.0.2.2/24 dev silent0 && ip route add default via 192.0.2.1 dev silent0"
		cmd := exec.Command("unshare", "-n", "sh", "-c", setup+` && exec "$0" "$@"`, os.Args[0],
			"-test.run=^$", "-test.bench=^BenchmarkStopAfterStart$", "-test.benchtime="+strconv.Itoa(b.N)+"x")
		cmd.Env = append(os.Environ(), "ZELVIN_BENCH_SILENT_NETWORK=1")
		out, err := cmd.CombinedOutput()
		b.Logf("in the silent namespace:\n%s", out)
		if err != nil {
			b.Skipf("no network namespace of its own here: %v", err)
		}
		return
	}
	var stopping time.Duration
	for i := 0; i < b.N; i++ {
		mixed := freePort(b, "tcp")
		config := clientConfig(mixed, []map[string]any{{"type": "direct", "tag": "S"}}, "http://127.0.0.1:9/")
		config["dns"] = map[string]any{"servers": []any{map[string]any{"type": "dhcp", "tag": "dhcp"}}}
		config["route"].(map[string]any)["auto_detect_interface"] = true
		s := startService(b, config, mixed)
		started := time.Now()
		s.stop()
		stopping += time.Since(started)
	}
	b.ReportMetric(float64(stopping.Milliseconds())/float64(b.N), "ms-stop")
}
