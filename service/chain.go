package main

import (
	"github.com/sagernet/sing-box/adapter"
	"github.com/sagernet/sing-box/common/urltest"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing/common"
)

// reachedChain is a connection's chain as the library lists it, the server reached first, with the
// server an automatic group dialled put in front where the group had not chosen one yet. Until its
// first test is over such a group names no choice, and the library lists the group itself as the
// server reached while it dials the member of least delay known, or else the first member that takes
// the connection's network. The library's own list is left as it is.
func reachedChain(chain []string, network string, outbounds adapter.OutboundManager, history *urltest.HistoryStorage) []string {
	if len(chain) == 0 || outbounds == nil {
		return chain
	}
	var before []string
	for tag, hops := chain[0], 0; hops < 8; hops++ {
		detour, loaded := outbounds.Outbound(tag)
		if !loaded {
			break
		}
		group, isGroup := detour.(adapter.OutboundGroup)
		if !isGroup {
			break
		}
		// The first group of the list had no choice when the connection was routed, or the library
		// would have followed it; what it may have chosen since is not what it dialled then.
		next := ""
		if hops > 0 {
			next = group.Now()
		}
		if next == "" && detour.Type() == C.TypeURLTest {
			next = firstChoice(group.All(), network, outbounds, history)
		}
		if next == "" {
			break
		}
		before = append([]string{next}, before...)
		tag = next
	}
	if len(before) == 0 {
		return chain
	}
	return append(before, chain...)
}

// firstChoice is the member an automatic group without a choice dials for `network`.
func firstChoice(members []string, network string, outbounds adapter.OutboundManager, history *urltest.HistoryStorage) string {
	best, bestDelay, first := "", uint16(0), ""
	for _, tag := range members {
		detour, loaded := outbounds.Outbound(tag)
		if !loaded || !common.Contains(detour.Network(), network) {
			continue
		}
		if first == "" {
			first = tag
		}
		if history == nil {
			continue
		}
		if h := history.LoadURLTestHistory(tag); h != nil && (best == "" || h.Delay < bestDelay) {
			best, bestDelay = tag, h.Delay
		}
	}
	if best != "" {
		return best
	}
	return first
}
