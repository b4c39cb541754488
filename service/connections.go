package main

import (
	"bytes"
	"encoding/json"
	"net/http"
	"strconv"
	"time"

	F "github.com/sagernet/sing/common/format"
	"github.com/sagernet/ws"
	"github.com/sagernet/ws/wsutil"
)

// ruleNamesByText maps the text the library's connection list gives a matched rule to the rule's
// name in the program's configuration, so the connections view shows the user's names.
func ruleNamesByText(core *coreInstance) map[string]string {
	names := map[string]string{}
	for i, rule := range core.instance.Router().Rules() {
		if i < len(core.translated.ruleNames) && core.translated.ruleNames[i] != "" {
			names[F.ToString(rule, " => ", rule.Action())] = core.translated.ruleNames[i]
		}
	}
	return names
}

// namedConnections is the library's connection list with the rules named as the program named them.
func namedConnections(core *coreInstance, names map[string]string) ([]byte, error) {
	status, body, err := core.apiRequest(http.MethodGet, "/connections")
	if err != nil || status != http.StatusOK {
		return body, err
	}
	var snapshot map[string]any
	decoder := json.NewDecoder(bytes.NewReader(body))
	decoder.UseNumber()
	if err := decoder.Decode(&snapshot); err != nil {
		return body, nil
	}
	list, _ := snapshot["connections"].([]any)
	for _, c := range list {
		if connection, ok := c.(map[string]any); ok {
			if name, ok := names[textAt(connection, "rule")]; ok {
				connection["rule"] = name
			}
		}
	}
	if list == nil {
		snapshot["connections"] = []any{}
	}
	return json.Marshal(snapshot)
}

// connections answers the connection list, once or as a WebSocket feed every interval.
func (c *controller) connections(w http.ResponseWriter, r *http.Request, core *coreInstance) {
	names := ruleNamesByText(core)
	if r.Header.Get("Upgrade") != "websocket" {
		body, err := namedConnections(core, names)
		if err != nil {
			writeJSON(w, http.StatusServiceUnavailable, map[string]string{"message": err.Error()})
			return
		}
		w.Header().Set("Content-Type", "application/json; charset=utf-8")
		w.Write(body)
		return
	}
	interval := time.Second
	if v, err := strconv.Atoi(r.URL.Query().Get("interval")); err == nil && v > 0 {
		interval = time.Duration(v) * time.Millisecond
	}
	conn, _, _, err := ws.UpgradeHTTP(r, w)
	if err != nil {
		return
	}
	defer conn.Close()
	// The client says nothing; a read failure is its going away.
	gone := make(chan struct{})
	go func() {
		defer close(gone)
		for {
			if _, _, err := wsutil.ReadClientData(conn); err != nil {
				return
			}
		}
	}()
	ticker := time.NewTicker(interval)
	defer ticker.Stop()
	for {
		c.access.RLock()
		current := c.core
		c.access.RUnlock()
		if current == nil {
			return
		}
		if current != core {
			// A reload replaced the core; the feed goes on with the new one.
			core, names = current, ruleNamesByText(current)
		}
		body, err := namedConnections(core, names)
		if err != nil || wsutil.WriteServerText(conn, body) != nil {
			return
		}
		select {
		case <-ticker.C:
		case <-gone:
			return
		}
	}
}
