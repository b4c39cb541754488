package main

import (
	"bytes"
	"os"
	"path/filepath"
	"strings"
	"testing"
	"time"

	"zelvin/service/servicetest"
)

// The real service with a profile as a user brings it: one server carrying a key of another client,
// one ShadowsocksR server, and a good server. It connects, traffic flows through the good server, and
// the core's log names the two others.
func TestAProfileWithServersTheCoreCannotUseStillConnects(t *testing.T) {
	serviceExe(t)
	body, web := knownBody(t)
	var ss protocolCase
	for _, c := range protocolCases(t) {
		if c.name == "vless" {
			ss = c
		}
	}
	if ss.server == nil {
		t.Fatal("no vless case")
	}
	serverPort := servicetest.FreePort(t, "tcp")
	startPeer(t, ss.server(serverPort))
	good := ss.client(serverPort, false)
	good["tag"] = "Good one"
	extra := ss.client(serverPort, false)
	extra["tag"], extra["x_custom"] = "From another client", 1
	old := map[string]any{"type": "shadowsocksr", "tag": "Old SSR", "server": "127.0.0.1", "server_port": serverPort,
		"method": "aes-256-cfb", "password": "p", "obfs": "plain", "protocol": "origin"}
	mixed := servicetest.FreePort(t, "tcp")
	config := clientConfig(mixed, []map[string]any{old, extra, good}, web.URL+"/generate_204")
	s := startService(t, config, mixed)
	defer s.stop()
	if got, err := downloadThrough(mixed, web.URL+"/body", 10*time.Second); err != nil || !bytes.Equal(got, body) {
		t.Fatalf("download: %d of %d bytes, %v", len(got), len(body), err)
	}
	log, _ := os.ReadFile(filepath.Join(s.dir, "service_core.log"))
	for _, want := range []string{`server "From another client": "x_custom" dropped`, `server "Old SSR" left out: the shadowsocksr protocol`} {
		if !strings.Contains(string(log), want) {
			t.Errorf("the core's log lacks %q:\n%s", want, log)
		}
	}
}
