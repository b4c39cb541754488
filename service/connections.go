package main

import (
	"encoding/json"
	"net/http"
	"net/netip"
	"os"
	"runtime"
	"strconv"
	"sync"
	"sync/atomic"
	"time"

	"github.com/gofrs/uuid/v5"
	"github.com/sagernet/sing-box/common/trafficcontrol"
	C "github.com/sagernet/sing-box/constant"
	F "github.com/sagernet/sing/common/format"
	"github.com/sagernet/sing/service"
	"github.com/sagernet/ws"
	"github.com/sagernet/ws/wsutil"
)

// ruleNamesByText maps the text the library's connection list gives a matched rule to the rule's
// name in the program's configuration, so the connections view shows the user's names.
func ruleNamesByText(core *coreInstance) map[string]string {
	names := map[string]string{}
	for i, rule := range core.Box().Router().Rules() {
		if i < len(core.Translated().RuleNames) && core.Translated().RuleNames[i] != "" {
			names[F.ToString(rule, " => ", rule.Action())] = core.Translated().RuleNames[i]
		}
	}
	return names
}

// trafficMeter reads the library's connection tracker for the figures the program shows: the speeds
// are the change of the tracker's totals over the last second up to the moment they are asked for,
// and the direct share sums the connections whose last outbound is a direct one.
type trafficMeter struct {
	manager *trafficcontrol.Manager
	stop    chan struct{}
	done    chan struct{}

	access sync.Mutex
	// The tracker's totals a few times a second, oldest first: the first one is the newest that is at
	// least a speed window old, so a speed asked for at any moment covers the second before it.
	samples []trafficSample
	// The direct connections still in the tracker's open or closed list; their counters are the
	// tracker's own, so they read the final figure once a connection has closed.
	direct                   map[uuid.UUID]*trafficcontrol.TrackerMetadata
	goneDirectUp, goneDirect int64
}

type trafficSample struct {
	at       time.Time
	up, down int64
}

const (
	trafficSpeedWindow    = time.Second
	trafficSampleInterval = 200 * time.Millisecond
	// The direct share is followed once a second: each look copies the tracker's closed list.
	trafficDirectEvery = int(time.Second / trafficSampleInterval)
)

func startTrafficMeter(core *coreInstance) *trafficMeter {
	manager := service.PtrFromContext[trafficcontrol.Manager](core.Context())
	if manager == nil {
		return nil
	}
	m := &trafficMeter{manager: manager, stop: make(chan struct{}), done: make(chan struct{}),
		direct: map[uuid.UUID]*trafficcontrol.TrackerMetadata{}}
	m.sample(time.Now())
	go m.run()
	return m
}

func (m *trafficMeter) run() {
	defer close(m.done)
	ticker := time.NewTicker(trafficSampleInterval)
	defer ticker.Stop()
	for tick := 1; ; tick++ {
		select {
		case now := <-ticker.C:
			m.sample(now)
			if tick%trafficDirectEvery == 0 {
				m.access.Lock()
				m.followDirectLocked()
				m.access.Unlock()
			}
		case <-m.stop:
			return
		}
	}
}

// sample takes in the tracker's totals at `now` and lets go of the samples no speed needs any more.
func (m *trafficMeter) sample(now time.Time) {
	up, down := m.manager.Total()
	m.access.Lock()
	defer m.access.Unlock()
	m.samples = append(m.samples, trafficSample{now, up, down})
	for len(m.samples) > 1 && now.Sub(m.samples[1].at) >= trafficSpeedWindow {
		m.samples = m.samples[1:]
	}
}

func (m *trafficMeter) close() {
	if m == nil {
		return
	}
	close(m.stop)
	<-m.done
}

// followDirectLocked takes in the direct connections the tracker lists now and keeps the final figures
// of those it no longer lists. A direct connection that opens, closes and leaves the tracker's closed
// list between two looks is not seen.
func (m *trafficMeter) followDirectLocked() {
	listed := map[uuid.UUID]bool{}
	take := func(list []*trafficcontrol.TrackerMetadata) {
		for _, c := range list {
			if c.OutboundType != C.TypeDirect {
				continue
			}
			listed[c.ID] = true
			if _, known := m.direct[c.ID]; !known {
				m.direct[c.ID] = c
			}
		}
	}
	take(m.manager.Connections())
	take(m.manager.ClosedConnections())
	for id, c := range m.direct {
		if !listed[id] {
			m.goneDirectUp += c.Upload.Load()
			m.goneDirect += c.Download.Load()
			delete(m.direct, id)
		}
	}
}

func (m *trafficMeter) directTotals() (up, down int64) {
	m.access.Lock()
	defer m.access.Unlock()
	m.followDirectLocked()
	up, down = m.goneDirectUp, m.goneDirect
	for _, c := range m.direct {
		up += c.Upload.Load()
		down += c.Download.Load()
	}
	return up, down
}

// speeds are the bytes per second moved over the window that ends now: a transfer shows as soon as
// it moves, not one sampling period later.
func (m *trafficMeter) speeds() (up, down int64) {
	now := time.Now()
	totalUp, totalDown := m.manager.Total()
	m.access.Lock()
	defer m.access.Unlock()
	return speedsSince(m.samples, now, totalUp, totalDown)
}

// speedsSince takes the newest sample at least a window before `now` (the oldest while the meter is
// younger than that) as the start of the window.
func speedsSince(samples []trafficSample, now time.Time, up, down int64) (int64, int64) {
	if len(samples) == 0 {
		return 0, 0
	}
	from := samples[0]
	for _, s := range samples[1:] {
		if now.Sub(s.at) < trafficSpeedWindow {
			break
		}
		from = s
	}
	elapsed := now.Sub(from.at).Seconds()
	if elapsed <= 0 {
		return 0, 0
	}
	return int64(float64(up-from.up) / elapsed), int64(float64(down-from.down) / elapsed)
}

// threadCount is the number of the process's threads as the system counts them: one entry each in
// the process's task folder.
func threadCount() int {
	if tasks, err := os.ReadDir("/proc/self/task"); err == nil {
		return len(tasks)
	}
	n, _ := runtime.ThreadCreateProfile(nil)
	return n
}

// inUseMemory is what the core holds of the system's memory, counted as the library's controller
// counts it.
func inUseMemory() uint64 {
	var stats runtime.MemStats
	runtime.ReadMemStats(&stats)
	return stats.StackInuse + stats.HeapInuse + stats.HeapIdle - stats.HeapReleased
}

func addressText(a netip.Addr) string {
	if !a.IsValid() {
		return ""
	}
	return a.String()
}

// connectionObject is one open connection as the program reads it. The process path is the path the
// system gives, without the owner the library's own list appends.
func connectionObject(c *trafficcontrol.TrackerMetadata, chain []string, names map[string]string) map[string]any {
	inbound := c.Metadata.InboundType
	if c.Metadata.Inbound != "" {
		inbound = c.Metadata.InboundType + "/" + c.Metadata.Inbound
	}
	domain := c.Metadata.Domain
	if domain == "" {
		domain = c.Metadata.Destination.Fqdn
	}
	var processPath, packageName, user string
	if owner := c.Metadata.ProcessInfo; owner != nil {
		if len(owner.AndroidPackageNames) > 0 {
			packageName = owner.AndroidPackageNames[0]
		}
		processPath = owner.ProcessPath
		if processPath == "" {
			processPath = packageName
		}
		user = owner.UserName
		if user == "" && owner.UserId != -1 {
			user = strconv.Itoa(int(owner.UserId))
		}
	}
	rule := "final"
	if c.Rule != nil {
		rule = F.ToString(c.Rule, " => ", c.Rule.Action())
		if name, ok := names[rule]; ok {
			rule = name
		}
	}
	chains := chain
	if chains == nil {
		chains = []string{}
	}
	return map[string]any{
		"id": c.ID.String(),
		"metadata": map[string]any{
			"network":         c.Metadata.Network,
			"type":            inbound,
			"sourceIP":        addressText(c.Metadata.Source.Addr),
			"destinationIP":   addressText(c.Metadata.Destination.Addr),
			"sourcePort":      strconv.Itoa(int(c.Metadata.Source.Port)),
			"destinationPort": strconv.Itoa(int(c.Metadata.Destination.Port)),
			"host":            domain,
			"dnsMode":         "normal",
			"processPath":     processPath,
			"packageName":     packageName,
			"user":            user,
			"protocol":        c.Metadata.Protocol,
		},
		"upload":      c.Upload.Load(),
		"download":    c.Download.Load(),
		"start":       c.CreatedAt.Format(time.RFC3339Nano),
		"chains":      chains,
		"rule":        rule,
		"rulePayload": "",
	}
}

// outboundObject is the connection the core opened for one tracked connection.
func outboundObject(c *trafficcontrol.TrackerMetadata) map[string]any {
	destination := c.Metadata.Destination
	fqdn := c.Metadata.Domain
	if fqdn == "" {
		fqdn = destination.Fqdn
	}
	return map[string]any{
		"startTime":   c.CreatedAt.Format(time.RFC3339Nano),
		"network":     c.Metadata.Network,
		"source":      c.Metadata.Source.String(),
		"destination": destination.String(),
		"fqdn":        fqdn,
		"outbound":    c.Outbound,
	}
}

// closingCounters follows the connections one feed has listed, so that the messages after one closes
// carry its final counters: the tracker lists a closed connection no more, and a reader would keep
// the counters of the last message that held it. Each closed connection is told in a few messages,
// so a reader that skips a message while busy still learns it.
type closingCounters struct {
	listed map[uuid.UUID]trafficCounters
	closed map[uuid.UUID]*closedCounters
}

type trafficCounters struct{ up, down *atomic.Int64 }

type closedCounters struct {
	trafficCounters
	left int
}

const closedRepeats = 3

func newClosingCounters() *closingCounters {
	return &closingCounters{listed: map[uuid.UUID]trafficCounters{}, closed: map[uuid.UUID]*closedCounters{}}
}

// next takes the connections the message lists and answers the final counters of those listed before
// and gone now, and of the ones still to be repeated. The tracker's counters of a connection are its
// own, so they read the last byte once it has closed.
func (f *closingCounters) next(open []*trafficcontrol.TrackerMetadata) []any {
	listed := make(map[uuid.UUID]trafficCounters, len(open))
	for _, c := range open {
		listed[c.ID] = trafficCounters{c.Upload, c.Download}
	}
	for id, counters := range f.listed {
		if _, still := listed[id]; !still {
			f.closed[id] = &closedCounters{counters, closedRepeats}
		}
	}
	f.listed = listed
	out := make([]any, 0, len(f.closed))
	for id, c := range f.closed {
		out = append(out, map[string]any{"id": id.String(), "upload": c.up.Load(), "download": c.down.Load()})
		if c.left--; c.left == 0 {
			delete(f.closed, id)
		}
	}
	return out
}

// connectionsSnapshot answers the core's connection statistics from the library's tracker: totals and
// their direct share, speeds, counts, the process's goroutines, threads and memory, and with
// `includeConnections` the open connections themselves.
func (c *coreInstance) connectionsSnapshot(includeConnections bool, names map[string]string) map[string]any {
	return c.snapshotFor(includeConnections, names, nil)
}

// snapshotFor is the snapshot with, for a feed's `closing`, the final counters of the connections the
// feed listed that have closed since.
func (c *coreInstance) snapshotFor(includeConnections bool, names map[string]string,
	closing *closingCounters) map[string]any {
	out := map[string]any{
		"startTime":           c.Started.Format(time.RFC3339Nano),
		"downloadTotal":       int64(0),
		"uploadTotal":         int64(0),
		"downloadTotalDirect": int64(0),
		"uploadTotalDirect":   int64(0),
		"downloadSpeed":       int64(0),
		"uploadSpeed":         int64(0),
		"memory":              inUseMemory(),
		"goroutines":          runtime.NumGoroutine(),
		"threadCount":         threadCount(),
		"connectionsInCount":  0,
		"connectionsOutCount": 0,
	}
	var open []*trafficcontrol.TrackerMetadata
	if c.meter != nil {
		up, down := c.meter.manager.Total()
		directUp, directDown := c.meter.directTotals()
		upSpeed, downSpeed := c.meter.speeds()
		out["uploadTotal"], out["downloadTotal"] = up, down
		out["uploadTotalDirect"], out["downloadTotalDirect"] = directUp, directDown
		out["uploadSpeed"], out["downloadSpeed"] = upSpeed, downSpeed
		open = c.meter.manager.Connections()
	}
	// The library's own list leaves out the connections its DNS outbound answers; the outbound count
	// takes every connection the core opened.
	inbound := make([]any, 0, len(open))
	outbound := make([]any, 0, len(open))
	var listed []*trafficcontrol.TrackerMetadata
	inCount := 0
	for _, connection := range open {
		if includeConnections {
			outbound = append(outbound, outboundObject(connection))
		}
		if connection.OutboundType == C.TypeDNS {
			continue
		}
		inCount++
		if includeConnections {
			withOwner := c.owners.withOwner(connection)
			chain := reachedChain(connection.Chain, connection.Metadata.Network, c.OutboundManager(), c.History())
			inbound = append(inbound, connectionObject(withOwner, chain, names))
			listed = append(listed, connection)
		}
	}
	out["connectionsInCount"] = inCount
	out["connectionsOutCount"] = len(open)
	if failure := c.statistics.failureText(); failure != "" {
		out["statisticsError"] = failure
	}
	if includeConnections {
		out["connections"] = inbound
		out["connectionsOut"] = outbound
		if closing != nil {
			out["closedConnections"] = closing.next(listed)
		}
	}
	return out
}

// connections answers the connection list, once or as a WebSocket feed every interval.
func (c *controller) connections(w http.ResponseWriter, r *http.Request, core *coreInstance) {
	names := ruleNamesByText(core)
	if r.Header.Get("Upgrade") != "websocket" {
		writeJSON(w, http.StatusOK, core.connectionsSnapshot(true, names))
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
	closing := newClosingCounters()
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
		body, err := json.Marshal(core.snapshotFor(true, names, closing))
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
