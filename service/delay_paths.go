package main

import (
	"context"
	"encoding/base64"
	"errors"
	"io"
	"net"
	"net/http"
	"strconv"
	"time"

	"github.com/sagernet/sing-box/adapter"
	"github.com/sagernet/sing-box/common/urltest"
	C "github.com/sagernet/sing-box/constant"
	M "github.com/sagernet/sing/common/metadata"
)

// requestTimeout reads "timeout" as the program sends it: whole seconds for the delay test,
// milliseconds for the HTTP request (any value above a minute is taken as milliseconds).
func requestTimeout(r *http.Request, fallback time.Duration) time.Duration {
	v, err := strconv.Atoi(r.URL.Query().Get("timeout"))
	if err != nil || v <= 0 {
		return fallback
	}
	if v <= 60 {
		return time.Duration(v) * time.Second
	}
	return time.Duration(v) * time.Millisecond
}

func (c *controller) outbound(core *coreInstance, tag string) (adapter.Outbound, bool) {
	if o, ok := core.OutboundManager().Outbound(tag); ok {
		return o, true
	}
	if e, ok := core.Box().Endpoint().Get(tag); ok {
		return e, true
	}
	return nil, false
}

// delay measures one server with the library's URL test and keeps the result in its history.
func (c *controller) delay(w http.ResponseWriter, r *http.Request, core *coreInstance, tag string) {
	o, ok := c.outbound(core, tag)
	if !ok {
		notFound(w)
		return
	}
	ctx, cancel := context.WithTimeout(r.Context(), requestTimeout(r, 5*time.Second))
	defer cancel()
	link := r.URL.Query().Get("url")
	delay, err := urltest.URLTest(ctx, link, o)
	if err == nil && delay == 0 {
		delay = 1
	}
	if err != nil {
		message := err.Error()
		if errors.Is(ctx.Err(), context.DeadlineExceeded) {
			message = "connect timeout: " + message
		}
		c.access.Lock()
		c.delayErrors[tag] = message
		c.access.Unlock()
		if core.History() != nil {
			core.History().DeleteURLTestHistory(tag)
		}
		writeJSON(w, http.StatusOK, delayReply{Message: message})
		return
	}
	c.access.Lock()
	delete(c.delayErrors, tag)
	c.access.Unlock()
	if core.History() != nil {
		core.History().StoreURLTestHistory(tag, &adapter.URLTestHistory{Time: time.Now(), Delay: delay})
	}
	writeJSON(w, http.StatusOK, delayReply{Delay: delay})
}

// httpRequest fetches a URL through one server and answers the status, headers and body.
func (c *controller) httpRequest(w http.ResponseWriter, r *http.Request, core *coreInstance, tag string) {
	o, ok := c.outbound(core, tag)
	if !ok {
		notFound(w)
		return
	}
	link := r.URL.Query().Get("url")
	timeout := requestTimeout(r, 5*time.Second)
	client := http.Client{
		Timeout: timeout,
		Transport: &http.Transport{
			Proxy: nil,
			DialContext: func(ctx context.Context, network, addr string) (net.Conn, error) {
				return o.DialContext(ctx, network, M.ParseSocksaddr(addr))
			},
		},
	}
	defer client.CloseIdleConnections()
	req, err := http.NewRequestWithContext(r.Context(), http.MethodGet, link, nil)
	if err != nil {
		writeJSON(w, http.StatusBadRequest, messageReply{Message: err.Error()})
		return
	}
	resp, err := client.Do(req)
	if err != nil {
		writeJSON(w, http.StatusGatewayTimeout, messageReply{Message: err.Error()})
		return
	}
	defer resp.Body.Close()
	body, _ := io.ReadAll(io.LimitReader(resp.Body, 1<<20))
	writeJSON(w, http.StatusOK, httpReply{
		StatusCode: resp.StatusCode,
		Header:     resp.Header,
		Body:       base64.StdEncoding.EncodeToString(body),
	})
}

func isGroup(o adapter.Outbound) bool {
	_, ok := o.(adapter.OutboundGroup)
	return ok
}

func (c *controller) historyEntry(core *coreInstance, tag string) delayEntry {
	c.access.RLock()
	message := c.delayErrors[tag]
	c.access.RUnlock()
	entry := delayEntry{Err: message}
	if h := core.History().LoadURLTestHistory(tag); h != nil {
		entry.Delay = h.Delay
		entry.Time = &h.Time
	}
	return entry
}

func (c *controller) delayHistory(w http.ResponseWriter, core *coreInstance) {
	history := map[string]delayEntry{}
	for _, o := range core.OutboundManager().Outbounds() {
		if isGroup(o) {
			continue
		}
		history[o.Tag()] = c.historyEntry(core, o.Tag())
	}
	writeJSON(w, http.StatusOK, delayHistoryReply{History: history})
}

func (c *controller) group(w http.ResponseWriter, core *coreInstance, tag string) {
	o, ok := core.OutboundManager().Outbound(tag)
	group, isGroup := o.(adapter.OutboundGroup)
	if !ok || !isGroup {
		notFound(w)
		return
	}
	now := group.Now()
	writeJSON(w, http.StatusOK, groupReply{
		Type:    C.ProxyDisplayName(o.Type()),
		Name:    tag,
		All:     group.All(),
		Now:     now,
		History: []delayEntry{c.historyEntry(core, now)},
	})
}

func (c *controller) delayUpdateCheck(w http.ResponseWriter, r *http.Request, core *coreInstance, tag string) {
	o, ok := core.OutboundManager().Outbound(tag)
	group, isURLTest := o.(adapter.URLTestGroup)
	if !ok || !isURLTest {
		notFound(w)
		return
	}
	ctx, cancel := context.WithTimeout(r.Context(), 25*time.Second)
	defer cancel()
	if _, err := group.URLTest(ctx); err != nil {
		writeJSON(w, http.StatusOK, doneReply{Err: err.Error()})
		return
	}
	writeJSON(w, http.StatusOK, doneReply{})
}
