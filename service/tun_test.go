package main

import (
	"bytes"
	"io"
	"net"
	"net/http"
	"os"
	"strconv"
	"strings"
	"testing"
	"time"

	"zelvin/service/servicetest"
)

// TUN mode: an address routed into the service's TUN interface reaches the local web server by way
// of the proxy server. It changes routes, so it runs only as root inside a network namespace of its
// own (ctest's service_tun_test makes one).
func TestTUNInAPrivateNetworkNamespace(t *testing.T) {
	serviceExe(t)
	if os.Getenv("ZELVIN_PRIVATE_NETNS") != "1" || os.Geteuid() != 0 {
		t.Skip("TUN mode needs root and a private network namespace: run as root through ctest (service_tun_test)")
	}
	body, web := knownBody(t)
	webPort := web.Listener.Addr().(*net.TCPAddr).Port
	socksPort := servicetest.FreePort(t, "tcp")
	startPeerWithRoute(t, socksPort)

	mixed := servicetest.FreePort(t, "tcp")
	config := clientConfig(mixed, []map[string]any{{"type": "socks", "tag": "peer", "server": "127.0.0.1", "server_port": socksPort}}, web.URL+"/generate_204")
	config["inbounds"] = append(config["inbounds"].([]any), map[string]any{
		"type": "tun", "tag": "tun_in", "interface_name": "zelvin-tun0", "address": []any{"172.19.0.1/30"},
		"mtu": 9000, "auto_route": true, "strict_route": false, "stack": "gvisor",
	})
	s := startService(t, config, mixed)

	// 198.18.77.1 exists nowhere: only the TUN route can bring the request to the web server.
	client := http.Client{Timeout: 10 * time.Second, Transport: &http.Transport{Proxy: nil}}
	resp, err := client.Get("http://198.18.77.1:" + strconv.Itoa(webPort) + "/body")
	if err != nil {
		t.Fatalf("through TUN: %v", err)
	}
	got, _ := io.ReadAll(resp.Body)
	resp.Body.Close()
	if !bytes.Equal(got, body) {
		t.Fatalf("through TUN: %d of %d bytes", len(got), len(body))
	}
	s.stop()
	if links, _ := net.Interfaces(); true {
		for _, l := range links {
			if strings.HasPrefix(l.Name, "zelvin-tun") {
				t.Errorf("the TUN interface %s outlived the service", l.Name)
			}
		}
	}
}

// startPeerWithRoute runs a SOCKS server that sends every connection to 127.0.0.1, keeping the port.
func startPeerWithRoute(t *testing.T, port int) {
	startPeerConfig(t, map[string]any{
		"log":       map[string]any{"disabled": true},
		"inbounds":  []any{map[string]any{"type": "socks", "tag": "socks-in", "listen": "127.0.0.1", "listen_port": port}},
		"outbounds": []any{map[string]any{"type": "direct", "tag": "direct"}},
		"route":     map[string]any{"rules": []any{map[string]any{"action": "route-options", "override_address": "127.0.0.1"}}},
	})
}
