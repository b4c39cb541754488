package main

import (
	"bytes"
	"encoding/binary"
	"encoding/json"
	"io"
	"net"
	"net/http"
	"strconv"
	"strings"
	"testing"
	"time"

	"zelvin/service/servicetest"
)

// startDNSStub answers every A question with addr on a UDP port of loopback; silent drops them.
func startDNSStub(t *testing.T, addr net.IP, silent bool) int {
	t.Helper()
	conn, err := net.ListenPacket("udp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { conn.Close() })
	go func() {
		buf := make([]byte, 1500)
		for {
			n, from, err := conn.ReadFrom(buf)
			if err != nil {
				return
			}
			if silent || n < 12 {
				continue
			}
			// The question ends after its name's zero octet and four octets of type and class.
			end := 12
			for end < n && buf[end] != 0 {
				end += int(buf[end]) + 1
			}
			end += 5
			if end > n {
				continue
			}
			qtype := binary.BigEndian.Uint16(buf[end-4:])
			reply := append([]byte{}, buf[:end]...)
			reply[2] = 0x81
			reply[3] = 0x80
			binary.BigEndian.PutUint16(reply[10:], 0) // no additional records (the query's OPT)
			if qtype == 1 {
				binary.BigEndian.PutUint16(reply[6:], 1)
				reply = append(reply, 0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4)
				reply = append(reply, addr.To4()...)
			}
			conn.WriteTo(reply, from)
		}
	}()
	return conn.LocalAddr().(*net.UDPAddr).Port
}

func (s *runningService) post(path string, body any) map[string]any {
	content, _ := json.Marshal(body)
	req, _ := http.NewRequest(http.MethodPost, "http://127.0.0.1:"+strconv.Itoa(s.controlPort)+path, bytes.NewReader(content))
	req.Header.Set("Authorization", "Bearer "+e2eSecret)
	client := http.Client{Timeout: 15 * time.Second, Transport: &http.Transport{Proxy: nil}}
	resp, err := client.Do(req)
	if err != nil {
		s.t.Fatalf("POST %s: %v", path, err)
	}
	defer resp.Body.Close()
	reply, _ := io.ReadAll(resp.Body)
	var v map[string]any
	json.Unmarshal(reply, &v)
	return v
}

// latencyRequest is what the program sends for one DNS latency: the servers under test, grouped
// under the test tag, with a resolver group of their own.
func latencyRequest(port int, domain string) map[string]any {
	return map[string]any{
		"servers": []any{
			map[string]any{"type": "udp", "tag": "127.0.0.1:" + strconv.Itoa(port), "server": "127.0.0.1", "server_port": port,
				"domain_resolver": map[string]any{"server": "dns_latency_test_resolver_tag"}},
			map[string]any{"type": "batch", "tag": "dns_latency_test_tag", "servers": []any{"127.0.0.1:" + strconv.Itoa(port)}},
			map[string]any{"type": "batch", "tag": "dns_latency_test_resolver_tag", "servers": []any{"127.0.0.1:" + strconv.Itoa(port)}},
		},
		"tag": "dns_latency_test_tag", "domain": domain, "strategy": "ipv4_only",
	}
}

func TestDNSQueryBringsItsOwnServers(t *testing.T) {
	serviceExe(t)
	answering := startDNSStub(t, net.IPv4(10, 1, 2, 3), false)
	silent := startDNSStub(t, nil, true)
	mixed := servicetest.FreePort(t, "tcp")
	s := startService(t, clientConfig(mixed, []map[string]any{{"type": "direct", "tag": "HK 01"}}, "http://127.0.0.1:9/"), mixed)

	reply := s.post("/zelvin/dnsQuery", latencyRequest(answering, "measured.test"))
	if reply["err"] != nil || !strings.Contains(strings.Join(texts(reply["addr"]), ","), "10.1.2.3") {
		t.Fatalf("query to the request's server: %v", reply)
	}
	// The same tags again: the first query's servers are gone and do not clash.
	if again := s.post("/zelvin/dnsQuery", latencyRequest(answering, "again.test")); again["err"] != nil {
		t.Errorf("second query: %v", again)
	}
	// Without servers in the request, the request's tag means nothing to the core.
	if bare := s.post("/zelvin/dnsQuery", map[string]any{"tag": "dns_latency_test_tag", "domain": "x.test"}); bare["err"] != "dns server not found: dns_latency_test_tag" {
		t.Errorf("query without servers: %v", bare)
	}
	started := time.Now()
	if failed := s.post("/zelvin/dnsQuery", latencyRequest(silent, "silent.test")); failed["err"] == nil || time.Since(started) > 12*time.Second {
		t.Errorf("query to a silent server: %v after %v", failed, time.Since(started))
	}
	if broken := s.post("/zelvin/dnsQuery", map[string]any{"servers": []any{map[string]any{"type": "no-such-type", "tag": "x"}}, "tag": "x"}); broken["err"] == nil {
		t.Errorf("a server the core cannot make: %v", broken)
	}
	s.stop()
}

func texts(v any) []string {
	var out []string
	list, _ := v.([]any)
	for _, item := range list {
		if s, ok := item.(string); ok {
			out = append(out, s)
		}
	}
	return out
}
