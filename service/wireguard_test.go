package main

import (
	"bytes"
	"crypto/ecdh"
	"crypto/rand"
	"encoding/base64"
	"net"
	"net/url"
	"strconv"
	"sync/atomic"
	"testing"
	"time"

	"zelvin/service/servicetest"
)

func wireGuardKeys(t *testing.T) (private, public string) {
	t.Helper()
	key, err := ecdh.X25519().GenerateKey(rand.Reader)
	if err != nil {
		t.Fatal(err)
	}
	return base64.StdEncoding.EncodeToString(key.Bytes()), base64.StdEncoding.EncodeToString(key.PublicKey().Bytes())
}

// reservedCheck stands between the client and the WireGuard peer as the peer's reserved-byte check:
// a datagram from the client passes only when its bytes 1 to 3 are the expected ones.
type reservedCheck struct {
	port            int
	passed, dropped atomic.Int64
}

func startReservedCheck(t *testing.T, peerPort int, want [3]byte) *reservedCheck {
	t.Helper()
	front, err := net.ListenUDP("udp", &net.UDPAddr{IP: net.IPv4(127, 0, 0, 1)})
	if err != nil {
		t.Fatal(err)
	}
	back, err := net.DialUDP("udp", nil, &net.UDPAddr{IP: net.IPv4(127, 0, 0, 1), Port: peerPort})
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { front.Close(); back.Close() })
	check := &reservedCheck{port: front.LocalAddr().(*net.UDPAddr).Port}
	var client atomic.Pointer[net.UDPAddr]
	go func() {
		buf := make([]byte, 65535)
		for {
			n, from, err := front.ReadFromUDP(buf)
			if err != nil {
				return
			}
			if n < 4 || !bytes.Equal(buf[1:4], want[:]) {
				check.dropped.Add(1)
				continue
			}
			check.passed.Add(1)
			client.Store(from)
			back.Write(buf[:n])
		}
	}()
	go func() {
		buf := make([]byte, 65535)
		for {
			n, err := back.Read(buf)
			if err != nil {
				return
			}
			if to := client.Load(); to != nil {
				front.WriteToUDP(buf[:n], to)
			}
		}
	}()
	return check
}

// WireGuard through the core, in the forms the program writes a WireGuard server: the peer is a
// second library instance with a WireGuard endpoint, the web server behind it. The download comes
// whole through the mixed port and the delay test is real; with the wrong server key both fail.
func TestWireGuardThroughTheCore(t *testing.T) {
	serviceExe(t)
	body, web := knownBody(t)
	// 198.18.77.1 exists nowhere: the peer sends what comes out of the tunnel to 127.0.0.1, keeping
	// the port (a stack takes no loopback address from a tunnel).
	site := "http://198.18.77.1:" + strconv.Itoa(web.Listener.Addr().(*net.TCPAddr).Port)
	probe := site + "/generate_204"
	serverPrivate, serverPublic := wireGuardKeys(t)
	clientPrivate, clientPublic := wireGuardKeys(t)
	_, otherPublic := wireGuardKeys(t)
	preShared := base64.StdEncoding.EncodeToString(bytes.Repeat([]byte{5}, 32))
	cases := []struct {
		name      string
		preShared string
		reserved  bool
		wrong     bool
		// client answers the program's server entry for a peer reached at port.
		client func(port int) map[string]any
	}{
		{name: "one peer on the server entry",
			client: func(port int) map[string]any {
				return map[string]any{"type": "wireguard", "tag": "wg", "server": "127.0.0.1", "server_port": port,
					"private_key": clientPrivate, "peer_public_key": serverPublic, "local_address": []any{"10.13.0.2/32"}, "mtu": 1280}
			}},
		{name: "peer list with pre-shared key and keepalive", preShared: preShared,
			client: func(port int) map[string]any {
				return map[string]any{"type": "wireguard", "tag": "wg", "private_key": clientPrivate, "local_address": "10.13.0.2",
					"peers": []any{map[string]any{"server": "127.0.0.1", "server_port": port, "public_key": serverPublic,
						"pre_shared_key": preShared, "allowed_ips": []any{"0.0.0.0/0"}, "persistent_keepalive_interval": 5}}}
			}},
		{name: "reserved bytes reach the peer", reserved: true,
			client: func(port int) map[string]any {
				return map[string]any{"type": "wireguard", "tag": "wg", "server": "127.0.0.1", "server_port": port,
					"private_key": clientPrivate, "peer_public_key": serverPublic, "local_address": []any{"10.13.0.2/32"},
					"reserved": []any{7, 8, 9}}
			}},
		{name: "wrong server key", wrong: true,
			client: func(port int) map[string]any {
				return map[string]any{"type": "wireguard", "tag": "wg", "server": "127.0.0.1", "server_port": port,
					"private_key": clientPrivate, "peer_public_key": otherPublic, "local_address": []any{"10.13.0.2/32"}}
			}},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			peerPort := servicetest.FreePort(t, "udp")
			peer := map[string]any{"public_key": clientPublic, "allowed_ips": []any{"10.13.0.2/32"}}
			if c.preShared != "" {
				peer["pre_shared_key"] = c.preShared
			}
			startPeerConfig(t, map[string]any{
				"log": map[string]any{"disabled": true},
				"endpoints": []any{map[string]any{"type": "wireguard", "tag": "wg-in", "listen_port": peerPort,
					"address": []any{"10.13.0.1/24"}, "private_key": serverPrivate, "peers": []any{peer}}},
				"outbounds": []any{map[string]any{"type": "direct", "tag": "direct"}},
				"route": map[string]any{"final": "direct", "rules": []any{
					map[string]any{"action": "route-options", "override_address": "127.0.0.1"}}},
			})
			serverPort := peerPort
			var check *reservedCheck
			if c.reserved {
				check = startReservedCheck(t, peerPort, [3]byte{7, 8, 9})
				serverPort = check.port
			}
			mixed := servicetest.FreePort(t, "tcp")
			core := clientConfig(mixed, []map[string]any{c.client(serverPort)}, probe)
			// As the program writes it; where no default interface exists the peer is still reached.
			core["route"].(map[string]any)["auto_detect_interface"] = true
			s := startService(t, core, mixed)
			defer s.stop()
			delay := s.controller("/proxies/wg/delay?timeout=5000&url=" + url.QueryEscape(probe))
			if c.wrong {
				if number(delay["delay"]) != 0 || delay["message"] == "" {
					t.Errorf("wrong key: delay %v", delay)
				}
				// No handshake ever answers, so the download can only wait: it must not arrive.
				if got, err := downloadThrough(mixed, site+"/body", 3*time.Second); err == nil && bytes.Equal(got, body) {
					t.Errorf("wrong key: the download arrived")
				}
				return
			}
			got, err := downloadThrough(mixed, site+"/body", 20*time.Second)
			if number(delay["delay"]) <= 0 {
				t.Errorf("delay %v", delay)
			}
			if err != nil || !bytes.Equal(got, body) {
				t.Fatalf("download: %d of %d bytes, %v\n%s", len(got), len(body), err, s.stderr.String())
			}
			if check != nil && (check.passed.Load() == 0 || check.dropped.Load() != 0) {
				t.Errorf("reserved bytes: %d datagrams passed the peer's check, %d failed it", check.passed.Load(), check.dropped.Load())
			}
		})
	}
}
