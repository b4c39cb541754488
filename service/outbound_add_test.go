package main

import (
	"encoding/json"
	"fmt"
	"net/http"
	"net/url"
	"sort"
	"strings"
	"testing"

	"zelvin/service/servicetest"
)

// Servers added to the running core answer delay tests as the ones it started with, in whatever order
// a detour and its server come; a request the core cannot take whole is refused with a text that
// says why, and leaves nothing of itself behind.
func TestAddedOutboundsAnswerAndBadRequestsAreRefused(t *testing.T) {
	serviceExe(t)
	socksPort, web := socksPeer(t)
	probe := url.QueryEscape(web.URL + "/generate_204")
	closed := servicetest.FreePort(t, "tcp")
	socks := func(tag string, port int) map[string]any {
		return map[string]any{"type": "socks", "tag": tag, "server": "127.0.0.1", "server_port": port}
	}
	mixed := servicetest.FreePort(t, "tcp")
	config := clientConfig(mixed, []map[string]any{socks("HK 01", socksPort)}, web.URL+"/generate_204")
	// The program names its DNS server groups in its servers' resolvers; the core has their members.
	config["dns"] = map[string]any{"servers": []any{
		map[string]any{"type": "local", "tag": "dns_local"},
		map[string]any{"type": "batch", "tag": "dns_outbound_out", "servers": []any{"dns_local"}}}}
	s := startService(t, config, mixed)
	delay := func(tag string) (int, map[string]any) {
		return s.request(http.MethodGet, "/proxies/"+url.PathEscape(tag)+"/delay?timeout=5&url="+probe, "")
	}
	add := func(body string) (int, map[string]any) {
		return s.request(http.MethodPost, "/zelvin/addOutbounds", body)
	}
	encode := func(servers ...map[string]any) string {
		content, _ := json.Marshal(map[string]any{"outbounds": servers})
		return string(content)
	}

	// The detour comes after the server that dials through it.
	chained := socks("Chained", socksPort)
	chained["detour"] = "Near"
	near := socks("Near", socksPort)
	near["server"] = "localhost"
	near["domain_resolver"] = map[string]any{"server": "dns_outbound_out", "strategy": "ipv4_only"}
	status, reply := add(encode(chained, near, socks("Refusing", closed),
		map[string]any{"type": "no-such-protocol", "tag": "Unknown"}))
	added := texts(reply["added"])
	sort.Strings(added)
	if status != http.StatusOK || strings.Join(added, ",") != "Chained,Near,Refusing" {
		t.Fatalf("add: %d %v", status, reply)
	}
	if leftOut, _ := reply["left_out"].(map[string]any); !strings.Contains(fmt.Sprint(leftOut["Unknown"]), "no-such-protocol") || len(leftOut) != 1 {
		t.Errorf("a server of a protocol the core lacks is left out and named: %v", reply)
	}
	for _, tag := range []string{"HK 01", "Near", "Chained"} {
		if status, answer := delay(tag); status != http.StatusOK || answer["delay"] == nil || answer["delay"] == float64(0) {
			t.Errorf("delay of %s: %d %v", tag, status, answer)
		}
	}
	if status, answer := delay("Refusing"); status != http.StatusOK || answer["delay"] != float64(0) || !strings.Contains(answer["message"].(string), "refused") {
		t.Errorf("delay of a server that refuses: %d %v", status, answer)
	}
	if status, _ := delay("Unknown"); status != http.StatusNotFound {
		t.Errorf("a server left out is not in the core: %d", status)
	}

	orphan := socks("Orphan", socksPort)
	orphan["detour"] = "Nowhere"
	for _, c := range []struct {
		name, body string
		status     int
		says       string
	}{
		{"not JSON", "{", http.StatusBadRequest, "outbounds"},
		{"no list", `{"servers":[]}`, http.StatusBadRequest, "outbounds: missing"},
		{"a server without a tag", `{"outbounds":[{"type":"socks","server":"127.0.0.1","server_port":1}]}`, http.StatusBadRequest, "no tag"},
		{"a server without a type", `{"outbounds":[{"tag":"Typeless"}]}`, http.StatusBadRequest, "no type"},
		{"a tag twice", encode(socks("Twice", socksPort), socks("Twice", socksPort)), http.StatusBadRequest, "sent twice"},
		{"a tag the core has", encode(socks("Fresh", socksPort), socks("Near", closed)), http.StatusConflict, "the core has it already"},
		{"a detour nowhere", encode(socks("Fresh", socksPort), orphan), http.StatusBadRequest, `detour "Nowhere"`},
	} {
		status, answer := add(c.body)
		if status != c.status || !strings.Contains(answer["message"].(string), c.says) {
			t.Errorf("%s: %d %v, want %d %q", c.name, status, answer, c.status, c.says)
		}
	}
	// Nothing of a refused request stays, and the server that was there goes on as it was.
	if status, _ := delay("Fresh"); status != http.StatusNotFound {
		t.Errorf("a refused request left a server behind: %d", status)
	}
	if status, answer := delay("Near"); status != http.StatusOK || answer["delay"] == nil || answer["delay"] == float64(0) {
		t.Errorf("the server under a refused repeat: %d %v", status, answer)
	}
	if status, _ := s.send(s.controlPort, http.MethodGet, "/zelvin/addOutbounds", ""); status != http.StatusMethodNotAllowed {
		t.Errorf("GET: %d", status)
	}
	if status, _ := s.get(s.controlPort, "/zelvin/addOutbounds", "wrong-secret"); status != http.StatusUnauthorized {
		t.Errorf("without the secret: %d", status)
	}
	s.stop()
}
