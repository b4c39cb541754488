package main

import (
	"bytes"
	"context"
	"encoding/json"
	"errors"
	"fmt"
	"io"
	"net"
	"net/http"
	"net/http/httptest"
	"net/url"
	"os"
	"path/filepath"
	"strconv"
	"strings"
	"testing"
	"time"

	"zelvin/service/servicetest"
)

// send asks one of the service's ports with the secret and answers the status and the body.
func (s *runningService) send(port int, method, path, body string) (int, []byte) {
	req, _ := http.NewRequest(method, "http://127.0.0.1:"+strconv.Itoa(port)+path, strings.NewReader(body))
	req.Header.Set("Authorization", "Bearer "+e2eSecret)
	resp, err := (&http.Client{Timeout: 15 * time.Second, Transport: &http.Transport{Proxy: nil}}).Do(req)
	if err != nil {
		s.t.Fatalf("%s %s: %v", method, path, err)
	}
	defer resp.Body.Close()
	answer, _ := io.ReadAll(resp.Body)
	return resp.StatusCode, answer
}

// request asks the controller and answers its decoded answer.
func (s *runningService) request(method, path string, body string) (int, map[string]any) {
	status, content := s.send(s.controlPort, method, path, body)
	var answer map[string]any
	json.Unmarshal(content, &answer)
	return status, answer
}

// The controller's own paths answer from the running core, everything else (other methods on the
// same paths included) is the library's; the rule-set figures are those of the sets the core took,
// whether downloaded, started from their file or used by no rule, and stay so across a reload.
func TestControllerPathsAndRuleSetFigures(t *testing.T) {
	serviceExe(t)
	socksPort, web := socksPeer(t)
	probe := web.URL + "/generate_204"
	sets := map[string][]byte{"/used.srs": servicetest.RuleSetBinary(t, 3), "/unused.srs": servicetest.RuleSetBinary(t, 2)}
	rules := httptest.NewServer(http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		if content, ok := sets[r.URL.Path]; ok {
			w.Write(content)
			return
		}
		http.NotFound(w, r)
	}))
	defer rules.Close()

	mixed := servicetest.FreePort(t, "tcp")
	config := clientConfig(mixed, []map[string]any{
		{"type": "socks", "tag": "HK 01", "server": "127.0.0.1", "server_port": socksPort},
		{"type": "socks", "tag": "US/02", "server": "127.0.0.1", "server_port": servicetest.FreePort(t, "tcp")}}, probe)
	remote := func(tag, path string) map[string]any {
		return map[string]any{"type": "remote", "tag": tag, "format": "binary", "url": rules.URL + path,
			"download_detour": "direct_out"}
	}
	// The program names the file it keeps a set in; a set whose address fails starts from it.
	fromFile := remote("from_file", "/missing.srs")
	fromFile["path"] = filepath.Join(t.TempDir(), "from_file.srs")
	if err := os.WriteFile(fromFile["path"].(string), servicetest.RuleSetBinary(t, 4), 0o600); err != nil {
		t.Fatal(err)
	}
	route := config["route"].(map[string]any)
	route["rule_set"] = []any{remote("used", "/used.srs"), remote("unused", "/unused.srs"), fromFile}
	route["rules"] = append([]any{map[string]any{"rule_set": []any{"used", "from_file"}, "outbound": "direct_out",
		"name": "direct[sets]"}}, route["rules"].([]any)...)
	config["experimental"].(map[string]any)["cache_file"] = map[string]any{"enabled": true, "path": "cache.db"}
	s := startService(t, config, mixed)

	wantCounts := `{"from_file":4,"unused":2,"used":3}`
	figures := func() (counts string, states map[string]any) {
		_, answer := s.request(http.MethodGet, "/zelvin/remoteRuleSetRulesCount", "")
		b, _ := json.Marshal(answer["result"])
		_, states = s.request(http.MethodGet, "/zelvin/remoteRuleSetStates", "")
		return string(b), states
	}
	counts, states := figures()
	if counts != wantCounts {
		t.Errorf("rule counts %s, want %s", counts, wantCounts)
	}
	cached, _ := states["cached"].(map[string]any)
	for _, tag := range []string{"used", "unused"} {
		stamp, err := time.ParseInLocation("2006-01-02T15:04:05.000", fmt.Sprint(cached[tag]), time.Local)
		if err != nil || time.Since(stamp) > time.Minute || time.Since(stamp) < -time.Second {
			t.Errorf("%s downloaded at %v (%v)", tag, cached[tag], err)
		}
	}
	if fmt.Sprint(states["failed"]) != "map[from_file:not downloaded]" {
		t.Errorf("states %v", states)
	}
	// A reload starts the sets from the cache file: same figures, same download time.
	if reply := s.command("/reload?timeout=10&"); reply != "{}" {
		t.Fatalf("reload: %s", reply)
	}
	again, statesAgain := figures()
	if again != wantCounts || fmt.Sprint(statesAgain) != fmt.Sprint(states) {
		t.Errorf("after a reload: %s %v, before %s %v", again, statesAgain, counts, states)
	}

	escapedProbe := url.QueryEscape(probe)
	for _, c := range []struct {
		method, path, body string
		status             int
		has                string // a key of the answer, "" for none
	}{
		{"GET", "/group/urltest_out", "", 200, "all"},
		{"GET", "/group/delayhistory", "", 200, "history"},
		{"GET", "/group/direct_out", "", 404, "message"},
		{"GET", "/group/urltest_out/delayUpdateCheck", "", 200, ""},
		{"GET", "/proxies/HK%2001/delay?timeout=3&url=" + escapedProbe, "", 200, "delay"},
		// A tag with a slash is one path segment; its failed test is the service's answer, not the library's.
		{"GET", "/proxies/US%2F02/delay?timeout=1&url=" + escapedProbe, "", 200, "message"},
		{"GET", "/proxies/nobody/delay", "", 404, "message"},
		{"GET", "/proxies/HK%2001/httprequest?url=" + escapedProbe, "", 200, "status_code"},
		{"GET", "/zelvin/outboundQuery?domain=r1.example", "", 200, "chain"},
		{"GET", "/zelvin/mainStack", "", 200, "result"},
		{"GET", "/zelvin/resetOutboundConnections", "", 200, ""},
		{"GET", "/zelvin/dnsQuery", "", 405, "message"},
		{"POST", "/zelvin/dnsQuery", "{", 400, "message"},
		{"GET", "/proxies", "", 200, "proxies"},
		{"GET", "/version", "", 200, "version"},
		// The library closes every connection on this one; the service answers only GET there.
		{"DELETE", "/connections", "", 204, ""},
	} {
		status, answer := s.request(c.method, c.path, c.body)
		if _, has := answer[c.has]; status != c.status || (c.has != "" && !has) {
			t.Errorf("%s %s: %d %v, want %d with %q", c.method, c.path, status, answer, c.status, c.has)
		}
	}
	if _, answer := s.request(http.MethodGet, "/zelvin/outboundQuery?domain=r1.example", ""); answer["rule"] != "direct[sets]" ||
		fmt.Sprint(answer["chain"]) != "[direct_out]" {
		t.Errorf("a domain of the set goes %v", answer)
	}
	s.stop()
}

// The program fetches a set the start left out through the running core: the answer is the set's
// bytes only when they read as a whole rule set, through the outbound the program names.
func TestRuleSetFetchAnswersOnlyWholeSets(t *testing.T) {
	serviceExe(t)
	socksPort, web := socksPeer(t)
	whole := servicetest.RuleSetBinary(t, 5)
	rules := httptest.NewServer(http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		switch r.URL.Path {
		case "/whole.srs":
			w.Write(whole)
		case "/cut.srs":
			// The head promises more than comes.
			w.Header().Set("Content-Length", strconv.Itoa(len(whole)))
			w.Write(whole[:len(whole)/2])
		case "/portal.srs":
			w.Write([]byte("<html>blocked</html>"))
		default:
			http.NotFound(w, r)
		}
	}))
	defer rules.Close()
	mixed := servicetest.FreePort(t, "tcp")
	config := clientConfig(mixed, []map[string]any{
		{"type": "socks", "tag": "HK 01", "server": "127.0.0.1", "server_port": socksPort}}, web.URL+"/generate_204")
	s := startService(t, config, mixed)
	defer s.stop()

	fetch := func(address, detour string) string {
		return "/zelvin/ruleSetFetch?format=binary&url=" + url.QueryEscape(address) + "&detour=" + url.QueryEscape(detour)
	}
	for _, c := range []struct {
		name, path string
		status     int
		message    string // part of the refusal; "" for the set itself
	}{
		{"through the chosen server", fetch(rules.URL+"/whole.srs", "HK 01"), 200, ""},
		{"directly", fetch(rules.URL+"/whole.srs", "direct_out"), 200, ""},
		{"cut short", fetch(rules.URL+"/cut.srs", "direct_out"), 502, "unexpected EOF"},
		{"not a rule set", fetch(rules.URL+"/portal.srs", "direct_out"), 502, "not a binary rule set"},
		{"not there", fetch(rules.URL+"/gone.srs", "direct_out"), 502, "404"},
		{"no such outbound", fetch(rules.URL+"/whole.srs", "nobody"), 400, "outbound not found"},
		{"not a download address", fetch("file:///etc/passwd", "direct_out"), 400, "not a download address"},
	} {
		status, body := s.send(s.controlPort, http.MethodGet, c.path, "")
		if status != c.status {
			t.Errorf("%s: status %d (%s), want %d", c.name, status, body, c.status)
			continue
		}
		if c.message == "" {
			if !bytes.Equal(body, whole) {
				t.Errorf("%s: %d bytes, want the set's %d", c.name, len(body), len(whole))
			}
			continue
		}
		var answer map[string]string
		json.Unmarshal(body, &answer)
		if !strings.Contains(answer["message"], c.message) {
			t.Errorf("%s: %q, want it to name %q", c.name, answer["message"], c.message)
		}
	}
}

// A request still arriving when the control port closes has its second, then its connection is
// closed and the close says why it was not clean; an idle port closes cleanly.
func TestControlPortCloseAnswersWhatItCutShort(t *testing.T) {
	idle, err := newController(0, "s")
	if err != nil {
		t.Fatal(err)
	}
	if err := idle.close(); err != nil {
		t.Fatalf("idle close: %v", err)
	}

	busy, err := newController(0, "s")
	if err != nil {
		t.Fatal(err)
	}
	conn, err := net.Dial("tcp", busy.listener.Addr().String())
	if err != nil {
		t.Fatal(err)
	}
	defer conn.Close()
	// Half a request: the connection is active until its header ends.
	if _, err := conn.Write([]byte("GET /version HTTP/1.1\r\nHost: x\r\n")); err != nil {
		t.Fatal(err)
	}
	time.Sleep(100 * time.Millisecond)
	err = busy.close()
	if !errors.Is(err, context.DeadlineExceeded) || !strings.Contains(err.Error(), "control port") {
		t.Fatalf("close of a busy port: %v", err)
	}
	conn.SetReadDeadline(time.Now().Add(5 * time.Second))
	if n, err := conn.Read(make([]byte, 1)); err == nil || n != 0 {
		t.Fatalf("the cut connection still reads: %d, %v", n, err)
	}
}
