package main

import (
	"bytes"
	"encoding/json"
	"fmt"
	"io"
	"net/http"
	"net/http/httptest"
	"os"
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
