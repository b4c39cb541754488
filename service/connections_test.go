package main

import (
	"bufio"
	"context"
	"encoding/json"
	"fmt"
	"io"
	"net"
	"net/http"
	"strconv"
	"testing"
	"time"

	"github.com/sagernet/ws"
	"github.com/sagernet/ws/wsutil"

	"zelvin/service/servicetest"
)

func TestSpeedsCoverTheSecondUpToTheQuestion(t *testing.T) {
	start := time.Unix(1000, 0)
	at := func(ms int) time.Time { return start.Add(time.Duration(ms) * time.Millisecond) }
	cases := []struct {
		name     string
		samples  []trafficSample
		now      time.Time
		up, down int64
		wantUp   int64
		wantDown int64
	}{
		{"no sample yet", nil, at(0), 5, 5, 0, 0},
		{"younger than a window: over the time there is", []trafficSample{{at(0), 0, 0}}, at(500), 100, 1000, 200, 2000},
		{"the newest sample a window old starts it", []trafficSample{{at(0), 0, 0}, {at(200), 0, 400}, {at(1100), 0, 9000}},
			at(1200), 0, 2400, 0, 2000},
		{"bytes that moved since the last sample count", []trafficSample{{at(0), 0, 0}, {at(800), 0, 0}}, at(1000), 0, 3000, 0, 3000},
		{"asked at the moment of a sample", []trafficSample{{at(0), 7, 7}}, at(0), 9, 9, 0, 0},
	}
	for _, c := range cases {
		up, down := speedsSince(c.samples, c.now, c.up, c.down)
		if up != c.wantUp || down != c.wantDown {
			t.Errorf("%s: speeds %d/%d, want %d/%d", c.name, up, down, c.wantUp, c.wantDown)
		}
	}
}

// A transfer that the server ends: the feed's messages after it closed carry its final counters, which
// the last message that listed it may not have had yet.
func TestFeedTellsTheFinalCountersOfAClosedConnection(t *testing.T) {
	serviceExe(t)
	const size = 4 << 20
	const steps = 32
	// A plain TCP server that sends its bytes in steps and closes, reached through a tunnel of the
	// proxy port.
	listener, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	defer listener.Close()
	go func() {
		conn, err := listener.Accept()
		if err != nil {
			return
		}
		defer conn.Close()
		chunk := make([]byte, size/steps)
		for i := 0; i < steps; i++ {
			if _, err := conn.Write(chunk); err != nil {
				return
			}
			time.Sleep(50 * time.Millisecond)
		}
	}()
	_, web := knownBody(t)
	socksPort := servicetest.FreePort(t, "tcp")
	startPeer(t, map[string]any{"type": "socks", "tag": "socks-in", "listen": "127.0.0.1", "listen_port": socksPort})
	mixed := servicetest.FreePort(t, "tcp")
	s := startService(t, clientConfig(mixed, []map[string]any{{"type": "socks", "tag": "S", "server": "127.0.0.1",
		"server_port": socksPort}}, web.URL+"/generate_204"), mixed)
	defer s.stop()

	feed, _, _, err := ws.Dial(context.Background(),
		"ws://127.0.0.1:"+strconv.Itoa(s.controlPort)+"/connections?interval=100&token="+e2eSecret)
	if err != nil {
		t.Fatalf("connection feed: %v", err)
	}
	defer feed.Close()
	done := make(chan error, 1)
	go func() { done <- readThroughTunnel(mixed, listener.Addr().String(), size) }()

	type counters struct {
		ID       string `json:"id"`
		Download int64  `json:"download"`
	}
	var message struct {
		Connections       []counters `json:"connections"`
		ClosedConnections []counters `json:"closedConnections"`
	}
	listed := map[string]int64{} // the last download each listed connection showed
	var final map[string]int64
	deadline := time.Now().Add(30 * time.Second)
	for final == nil && time.Now().Before(deadline) {
		feed.SetReadDeadline(time.Now().Add(5 * time.Second))
		frame, err := wsutil.ReadServerText(feed)
		if err != nil {
			t.Fatalf("connection feed: %v", err)
		}
		message.Connections, message.ClosedConnections = nil, nil
		if err := json.Unmarshal(frame, &message); err != nil {
			t.Fatalf("feed message: %v", err)
		}
		for _, c := range message.Connections {
			listed[c.ID] = c.Download
		}
		for _, c := range message.ClosedConnections {
			if _, known := listed[c.ID]; known && c.Download >= size {
				final = map[string]int64{c.ID: c.Download}
			}
		}
	}
	if final == nil {
		t.Fatalf("no message told the final counters of the transfer; last listed: %v", listed)
	}
	for id, download := range final {
		if download < listed[id] {
			t.Errorf("final download %d below the last listed %d", download, listed[id])
		}
	}

	if err := <-done; err != nil {
		t.Fatalf("download: %v", err)
	}

	// The closing is told a few times, then no more.
	quiet := false
	for i := 0; i < 10 && !quiet; i++ {
		frame, err := wsutil.ReadServerText(feed)
		if err != nil {
			t.Fatalf("connection feed: %v", err)
		}
		message.ClosedConnections = nil
		json.Unmarshal(frame, &message)
		quiet = len(message.ClosedConnections) == 0
	}
	if !quiet {
		t.Errorf("the closed connection is still told: %v", message.ClosedConnections)
	}
}

// readThroughTunnel opens a tunnel to `target` through the proxy port and reads until the server
// closes; anything but `size` bytes is an error.
func readThroughTunnel(mixedPort int, target string, size int) error {
	conn, err := net.DialTimeout("tcp", "127.0.0.1:"+strconv.Itoa(mixedPort), 5*time.Second)
	if err != nil {
		return err
	}
	defer conn.Close()
	conn.SetDeadline(time.Now().Add(time.Minute))
	fmt.Fprintf(conn, "CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n", target, target)
	reader := bufio.NewReader(conn)
	resp, err := http.ReadResponse(reader, nil)
	if err != nil {
		return err
	}
	if resp.StatusCode != http.StatusOK {
		return fmt.Errorf("tunnel: status %d", resp.StatusCode)
	}
	n, err := io.Copy(io.Discard, reader)
	if err == nil && n != int64(size) {
		err = fmt.Errorf("%d bytes came of %d", n, size)
	}
	return err
}
