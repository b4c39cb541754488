package main

import (
	"context"
	"net"
	"net/netip"
	"os/user"
	"strconv"
	"sync"
	"sync/atomic"
	"time"

	"github.com/sagernet/sing-box/adapter"
	"github.com/sagernet/sing-box/common/process"
	"github.com/sagernet/sing-box/common/trafficcontrol"
	"github.com/sagernet/sing-box/log"
	tun "github.com/sagernet/sing-tun"
	N "github.com/sagernet/sing/common/network"
	"github.com/sagernet/sing/service"

	"github.com/gofrs/uuid/v5"

	"zelvin/service/ownersearch"
)

// ownerFinder names the process behind each connection for the connections list and the statistics.
// The library looks the process up before it routes a connection, and so holds every connection
// until the search is done; the service leaves that to the library only where a rule needs the
// process. For every other connection from this machine it starts the search the moment the
// connection is routed, beside it: the finder is one of the router's trackers, called with each
// routed connection before its first byte moves.
//
// A short connection may close before a search of every process is through, and then its socket is
// gone from the process that held it. So the search asks first the processes most likely to hold
// it, whose sockets are read in well under a millisecond: those that held the last connections and
// the program that started the service (its own requests through the proxy). Only then all
// processes, in one walk for all connections waiting at that moment.
type ownerFinder struct {
	manager *trafficcontrol.Manager
	network adapter.NetworkManager
	// lookups bounds the searches under way at once; a burst of connections waits for a turn, and
	// past pendingLimit waiting ones a connection goes without its process.
	lookups chan struct{}
	pending atomic.Int32
	// fallback is the library's own search, for what the quick one does not take (UDP, a socket the
	// kernel's table does not name).
	fallback     process.Searcher
	fallbackLock sync.Mutex
	// fallbackGone is set once the fallback is closed; a search still under way then finds nothing.
	fallbackGone bool
	walker       *ownersearch.Walker

	access sync.Mutex
	owners map[uuid.UUID]*ownerEntry
	// ended is set once the finder takes no more connections: nothing is left to wait for.
	ended bool
	// missed is when a closed connection's search last failed to come in time: the others of the same
	// burst are not waited for either.
	missed time.Time

	stop chan struct{}
	done chan struct{}
}

// ownerEntry is one connection's search: found closes once it is done, owner nil when none was found.
type ownerEntry struct {
	found chan struct{}
	owner *adapter.ConnectionOwner
	// Set once the connection is seen closed; the entry goes a while later.
	leaving time.Time
}

// How long a closed connection's owner is kept for the readers that take its closing later, and how
// long a reader of a closed connection waits for a search still running.
const (
	ownerKeep    = 10 * time.Second
	ownerWait    = 500 * time.Millisecond
	pendingLimit = 256
)

var _ adapter.ConnectionTracker = (*ownerFinder)(nil)

// startOwnerFinder joins the router's trackers after the library's connection tracking, so each
// connection it sees carries the tracking's id. It must run before the library starts.
func startOwnerFinder(ctx context.Context, router adapter.Router, manager *trafficcontrol.Manager) *ownerFinder {
	if manager == nil || router == nil {
		return nil
	}
	fallback, err := process.NewSearcher(process.Config{Logger: log.NewNOPFactory().Logger()})
	if err != nil {
		return nil
	}
	f := &ownerFinder{manager: manager, network: service.FromContext[adapter.NetworkManager](ctx),
		lookups: make(chan struct{}, 4), fallback: fallback, walker: ownersearch.NewWalker(),
		owners: map[uuid.UUID]*ownerEntry{}, stop: make(chan struct{}), done: make(chan struct{})}
	router.AppendTracker(f)
	go f.run()
	return f
}

func (f *ownerFinder) RoutedConnection(ctx context.Context, conn net.Conn, metadata adapter.InboundContext,
	matchedRule adapter.Rule, matchOutbound adapter.Outbound,
) net.Conn {
	f.track(conn, &metadata)
	return conn
}

func (f *ownerFinder) RoutedPacketConnection(ctx context.Context, conn N.PacketConn, metadata adapter.InboundContext,
	matchedRule adapter.Rule, matchOutbound adapter.Outbound,
) N.PacketConn {
	f.track(conn, &metadata)
	return conn
}

// RoutedFlow: the flows a TUN forwards without a connection of the service's own are not listed.
func (f *ownerFinder) RoutedFlow(context.Context, adapter.InboundContext, adapter.Rule, adapter.Outbound) tun.FlowTracker {
	return nil
}

// track starts the search of one connection, which the library's tracking before this one holds; the
// library already named the process where a rule asked for it.
func (f *ownerFinder) track(conn any, metadata *adapter.InboundContext) {
	tracked, ok := conn.(trafficcontrol.Tracker)
	if !ok || metadata.ProcessInfo != nil || !f.isLocal(metadata.Source.Addr) {
		return
	}
	id := tracked.Metadata().ID
	var destination netip.AddrPort
	if metadata.OriginDestination.IsValid() {
		destination = metadata.OriginDestination.AddrPort()
	} else if metadata.Destination.IsIP() {
		destination = metadata.Destination.AddrPort()
	}
	network, source := metadata.Network, metadata.Source.AddrPort()
	f.access.Lock()
	if f.ended {
		f.access.Unlock()
		return
	}
	e := &ownerEntry{found: make(chan struct{})}
	f.owners[id] = e
	f.access.Unlock()
	if f.pending.Add(1) > pendingLimit {
		f.pending.Add(-1)
		f.settle(e, nil)
		return
	}
	go func() {
		defer f.pending.Add(-1)
		f.lookups <- struct{}{}
		owner := f.lookUp(network, source, destination)
		<-f.lookups
		f.settle(e, owner)
	}()
}

func (f *ownerFinder) settle(e *ownerEntry, owner *adapter.ConnectionOwner) {
	f.access.Lock()
	defer f.access.Unlock()
	select {
	case <-e.found:
	default:
		e.owner = owner
		close(e.found)
	}
}

// lookUp searches as the library does: by the connection's source and the address it was made to,
// the socket first, then the process holding it.
func (f *ownerFinder) lookUp(network string, source, destination netip.AddrPort) *adapter.ConnectionOwner {
	if network == N.NetworkTCP {
		if inode, uid, ok := ownersearch.TCPSocket(source, destination); ok {
			path, found := ownersearch.FindRecent(inode)
			if !found {
				path, found = f.walker.Find(inode, uid)
			}
			if !found {
				return &adapter.ConnectionOwner{UserId: int32(uid), UserName: userName(uid)}
			}
			return &adapter.ConnectionOwner{UserId: int32(uid), UserName: userName(uid), ProcessPath: path}
		}
	}
	f.fallbackLock.Lock()
	defer f.fallbackLock.Unlock()
	if f.fallbackGone {
		return nil
	}
	owner, err := process.FindProcessInfo(f.fallback, context.Background(), network, source, destination)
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

func (f *ownerFinder) run() {
	defer close(f.done)
	ticker := time.NewTicker(ownerKeep / 2)
	defer ticker.Stop()
	for {
		select {
		case now := <-ticker.C:
			f.prune(now)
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
	f.end()
	f.fallbackLock.Lock()
	f.fallbackGone = true
	f.fallback.Close()
	f.fallbackLock.Unlock()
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

// prune lets the entries of connections closed a while ago go.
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
// the service's once its search is done. The connection itself is left as the library keeps it; a
// copy carries the owner.
func (f *ownerFinder) withOwner(m *trafficcontrol.TrackerMetadata) *trafficcontrol.TrackerMetadata {
	if f == nil || m.Metadata.ProcessInfo != nil {
		return m
	}
	f.access.Lock()
	e, known := f.owners[m.ID]
	f.access.Unlock()
	if !known {
		return m
	}
	select {
	case <-e.found:
	default:
		// The search is under way; the next look shows the process.
		return m
	}
	return carrying(m, e.owner)
}

// withOwnerClosed answers a closed connection with its process, waiting a moment for a search still
// under way.
func (f *ownerFinder) withOwnerClosed(m *trafficcontrol.TrackerMetadata) *trafficcontrol.TrackerMetadata {
	if f == nil || m.Metadata.ProcessInfo != nil {
		return m
	}
	f.access.Lock()
	e, known := f.owners[m.ID]
	if known && e.leaving.IsZero() {
		e.leaving = time.Now()
	}
	hurried := time.Since(f.missed) < ownerKeep/10
	f.access.Unlock()
	if !known {
		return m
	}
	select {
	case <-e.found:
		return carrying(m, e.owner)
	default:
	}
	if hurried {
		return m
	}
	select {
	case <-e.found:
	case <-time.After(ownerWait):
		f.access.Lock()
		f.missed = time.Now()
		f.access.Unlock()
		return m
	}
	return carrying(m, e.owner)
}

func carrying(m *trafficcontrol.TrackerMetadata, owner *adapter.ConnectionOwner) *trafficcontrol.TrackerMetadata {
	if owner == nil {
		return m
	}
	copied := *m
	copied.Metadata.ProcessInfo = owner
	return &copied
}

var userNames sync.Map

// userName is the account name of a user id, as the library gives it; empty when the system has none.
func userName(uid uint32) string {
	if name, ok := userNames.Load(uid); ok {
		return name.(string)
	}
	name := ""
	if u, err := user.LookupId(strconv.FormatUint(uint64(uid), 10)); err == nil {
		name = u.Username
	}
	userNames.Store(uid, name)
	return name
}
