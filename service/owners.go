package main

import (
	"context"
	"net/netip"
	"sync"
	"time"

	"github.com/sagernet/sing-box/adapter"
	"github.com/sagernet/sing-box/common/process"
	"github.com/sagernet/sing-box/common/trafficcontrol"
	"github.com/sagernet/sing-box/log"
	"github.com/sagernet/sing/service"

	"github.com/gofrs/uuid/v5"
)

// ownerFinder names the process behind each connection for the connections list and the statistics.
// The library looks the process up before it routes a connection, and so holds every connection
// until the search is done; the service leaves that to the library only where a rule needs the
// process, and otherwise looks it up itself once the connection is routed, beside it.
type ownerFinder struct {
	manager  *trafficcontrol.Manager
	network  adapter.NetworkManager
	searcher process.Searcher
	// searching keeps one search at a time: the searcher's caches are its own.
	searching sync.Mutex

	access sync.Mutex
	owners map[uuid.UUID]*ownerEntry
	// ended is set once the finder takes no more events: nothing is left to wait for.
	ended bool
	// missed is when a closed connection's search last failed to come: its event may have been
	// dropped, and others of the same burst then are not waited for either.
	missed time.Time

	stop chan struct{}
	done chan struct{}
}

// ownerEntry is one connection's search: found closes once it is done, owner nil when none was found.
type ownerEntry struct {
	found chan struct{}
	owner *adapter.ConnectionOwner
	// Set when the connection closed or the entry was asked for without its connection's event; the
	// entry goes a while later.
	leaving time.Time
}

// How long a closed connection's owner is kept for the readers that take its closing later, and how
// long a reader of a closed connection waits for a search still running.
const (
	ownerKeep = 10 * time.Second
	ownerWait = 500 * time.Millisecond
)

func startOwnerFinder(ctx context.Context, manager *trafficcontrol.Manager) *ownerFinder {
	if manager == nil {
		return nil
	}
	searcher, err := process.NewSearcher(process.Config{Logger: log.NewNOPFactory().Logger()})
	if err != nil {
		return nil
	}
	events, gone, err := manager.SubscribeEvents()
	if err != nil {
		searcher.Close()
		return nil
	}
	f := &ownerFinder{manager: manager, network: service.FromContext[adapter.NetworkManager](ctx), searcher: searcher,
		owners: map[uuid.UUID]*ownerEntry{}, stop: make(chan struct{}), done: make(chan struct{})}
	go f.run(events, gone)
	return f
}

func (f *ownerFinder) run(events <-chan trafficcontrol.ConnectionEvent, gone <-chan struct{}) {
	defer close(f.done)
	defer f.end()
	defer f.manager.UnSubscribeEvents(events)
	ticker := time.NewTicker(ownerKeep / 2)
	defer ticker.Stop()
	for {
		select {
		case event, ok := <-events:
			if !ok {
				return
			}
			switch {
			case event.Type == trafficcontrol.ConnectionEventNew && event.Metadata != nil:
				f.search(f.entry(event.ID), event.Metadata)
			case event.Type == trafficcontrol.ConnectionEventClosed:
				f.access.Lock()
				if e, ok := f.owners[event.ID]; ok {
					e.leaving = time.Now()
				}
				f.access.Unlock()
			}
		case now := <-ticker.C:
			f.prune(now)
		case <-gone:
			return
		case <-f.stop:
			return
		}
	}
}

func (f *ownerFinder) close() {
	if f == nil {
		return
	}
	close(f.stop)
	<-f.done
	f.searcher.Close()
}

// end settles every search still waited for: the connections close with the core.
func (f *ownerFinder) end() {
	f.access.Lock()
	defer f.access.Unlock()
	f.ended = true
	for _, e := range f.owners {
		select {
		case <-e.found:
		default:
			close(e.found)
		}
	}
}

// entry answers the connection's search, a new one when none was started.
func (f *ownerFinder) entry(id uuid.UUID) *ownerEntry {
	f.access.Lock()
	defer f.access.Unlock()
	e, ok := f.owners[id]
	if !ok {
		e = &ownerEntry{found: make(chan struct{})}
		f.owners[id] = e
	}
	return e
}

// search looks the connection's process up once, while the connection is open and so its socket is
// there to be found.
func (f *ownerFinder) search(e *ownerEntry, m *trafficcontrol.TrackerMetadata) {
	select {
	case <-e.found:
		return
	default:
	}
	owner := f.lookUp(&m.Metadata)
	f.access.Lock()
	defer f.access.Unlock()
	select {
	case <-e.found:
	default:
		e.owner = owner
		close(e.found)
	}
}

// lookUp searches as the library does: only connections from this machine, by their source and the
// address they were made to.
func (f *ownerFinder) lookUp(metadata *adapter.InboundContext) *adapter.ConnectionOwner {
	if !f.isLocal(metadata.Source.Addr) {
		return nil
	}
	var destination netip.AddrPort
	if metadata.OriginDestination.IsValid() {
		destination = metadata.OriginDestination.AddrPort()
	} else if metadata.Destination.IsIP() {
		destination = metadata.Destination.AddrPort()
	}
	f.searching.Lock()
	defer f.searching.Unlock()
	owner, err := process.FindProcessInfo(f.searcher, context.Background(), metadata.Network, metadata.Source.AddrPort(), destination)
	if err != nil {
		return nil
	}
	return owner
}

func (f *ownerFinder) isLocal(source netip.Addr) bool {
	if source.IsLoopback() {
		return true
	}
	if f.network == nil {
		return false
	}
	for _, netInterface := range f.network.InterfaceFinder().Interfaces() {
		for _, prefix := range netInterface.Addresses {
			if prefix.Addr() == source {
				return true
			}
		}
	}
	return false
}

// prune lets the entries of connections closed a while ago go, also those whose closing event the
// library dropped.
func (f *ownerFinder) prune(now time.Time) {
	f.access.Lock()
	defer f.access.Unlock()
	for id, e := range f.owners {
		if e.leaving.IsZero() && f.manager.Connection(id) == nil {
			e.leaving = now
		}
		if !e.leaving.IsZero() && now.Sub(e.leaving) > ownerKeep {
			delete(f.owners, id)
		}
	}
}

// withOwner answers the open connection with its process: the library's when it looked it up, else
// the service's, searched now when its event was missed (the library drops events in a burst). The
// connection itself is left as the library keeps it; a copy carries the owner.
func (f *ownerFinder) withOwner(m *trafficcontrol.TrackerMetadata) *trafficcontrol.TrackerMetadata {
	if f == nil || m.Metadata.ProcessInfo != nil {
		return m
	}
	f.access.Lock()
	e, known := f.owners[m.ID]
	f.access.Unlock()
	if !known {
		e = f.entry(m.ID)
		f.search(e, m)
	}
	select {
	case <-e.found:
	default:
		// The search is under way; the next look shows the process.
		return m
	}
	return f.carrying(m, e.owner)
}

// withOwnerClosed answers a closed connection with its process, waiting a moment for a search still
// under way. Its socket is gone: a connection whose search never started has no process to show.
func (f *ownerFinder) withOwnerClosed(m *trafficcontrol.TrackerMetadata) *trafficcontrol.TrackerMetadata {
	if f == nil || m.Metadata.ProcessInfo != nil {
		return m
	}
	f.access.Lock()
	e, known := f.owners[m.ID]
	if !known && (f.ended || time.Since(f.missed) < ownerKeep/10) {
		f.access.Unlock()
		return m
	}
	if !known {
		e = &ownerEntry{found: make(chan struct{}), leaving: time.Now()}
		f.owners[m.ID] = e
	}
	f.access.Unlock()
	select {
	case <-e.found:
	case <-time.After(ownerWait):
		f.access.Lock()
		f.missed = time.Now()
		f.access.Unlock()
		return m
	}
	return f.carrying(m, e.owner)
}

func (f *ownerFinder) carrying(m *trafficcontrol.TrackerMetadata, owner *adapter.ConnectionOwner) *trafficcontrol.TrackerMetadata {
	if owner == nil {
		return m
	}
	copied := *m
	copied.Metadata.ProcessInfo = owner
	return &copied
}
