package translate

import (
	"fmt"
	"strconv"
	"strings"
)

// The program writes a WireGuard server as an outbound with the server's address on the outbound
// itself or in a list of peers; the library runs WireGuard as an endpoint with every peer in a
// list. wireGuardEndpoints moves each such outbound to the endpoints, keeping its tag, so groups and
// rules naming it still reach it. A server the library cannot run joins unusable, to be left out
// like any other.
func (t *translator) wireGuardEndpoints(root map[string]any, unusable map[string]string) {
	var outbounds, endpoints []any
	for _, o := range ListAt(root, "outbounds") {
		outbound, ok := o.(map[string]any)
		if !ok || TextAt(outbound, "type") != "wireguard" {
			outbounds = append(outbounds, o)
			continue
		}
		endpoint, why := t.wireGuardEndpoint(outbound)
		if why != "" {
			unusable[TextAt(outbound, "tag")] = why
		}
		endpoints = append(endpoints, endpoint)
	}
	if endpoints == nil {
		return
	}
	root["outbounds"] = outbounds
	root["endpoints"] = append(ListAt(root, "endpoints"), endpoints...)
}

// wireGuardPeerKeys are the keys of the program's outbound that describe its one peer.
var wireGuardPeerKeys = map[string]string{"server": "address", "server_port": "port",
	"peer_public_key": "public_key", "pre_shared_key": "pre_shared_key", "reserved": "reserved",
	"persistent_keepalive_interval": "persistent_keepalive_interval", "allowed_ips": "allowed_ips"}

// wireGuardEndpoint answers the endpoint, and why the library cannot run it ("" when it can).
func (t *translator) wireGuardEndpoint(o map[string]any) (map[string]any, string) {
	single := map[string]any{}
	for key, peerKey := range wireGuardPeerKeys {
		if v, ok := o[key]; ok {
			single[peerKey] = v
			delete(o, key)
		}
	}
	var peers []any
	for _, p := range ListAt(o, "peers") {
		if peer, ok := p.(map[string]any); ok {
			renameKey(peer, "server", "address")
			renameKey(peer, "server_port", "port")
			peers = append(peers, peer)
		}
	}
	// The outbound's own peer counts only where the list names none.
	if len(peers) == 0 && (single["address"] != nil || single["public_key"] != nil) {
		peers = []any{single}
	} else if reserved, ok := single["reserved"]; ok {
		for _, p := range peers {
			if peer := p.(map[string]any); peer["reserved"] == nil {
				peer["reserved"] = reserved
			}
		}
	}
	if len(peers) == 0 {
		return o, "a WireGuard server without a peer"
	}
	why := ""
	for _, p := range peers {
		peer := p.(map[string]any)
		if len(ListAt(peer, "allowed_ips")) == 0 {
			peer["allowed_ips"] = []any{"0.0.0.0/0", "::/0"}
		}
		if reserved, ok := peer["reserved"]; ok {
			if bytes, ok := reservedBytes(reserved); ok {
				peer["reserved"] = bytes
			} else if why == "" {
				why = fmt.Sprintf("the reserved value %v is not three bytes", reserved)
			}
		}
	}
	o["peers"] = peers
	var addresses []any
	for _, a := range listOrText(o["local_address"]) {
		if !strings.Contains(a, "/") {
			if strings.Contains(a, ":") {
				a += "/128"
			} else {
				a += "/32"
			}
		}
		addresses = append(addresses, a)
	}
	delete(o, "local_address")
	o["address"] = addresses
	renameKey(o, "system_interface", "system")
	renameKey(o, "interface_name", "name")
	// The endpoint carries both networks, and segmentation offload is the library's own choice.
	delete(o, "network")
	delete(o, "gso")
	return o, why
}

func renameKey(m map[string]any, from, to string) {
	if v, ok := m[from]; ok {
		delete(m, from)
		m[to] = v
	}
}

func listOrText(v any) []string {
	var out []string
	switch value := v.(type) {
	case string:
		if value != "" {
			out = append(out, value)
		}
	case []any:
		for _, item := range value {
			if text, ok := item.(string); ok && text != "" {
				out = append(out, text)
			}
		}
	}
	return out
}

// reservedBytes reads the three reserved bytes as the program writes them: a list of numbers, the
// same as text with commas, or base64 (WARP's client id). An empty value means none.
func reservedBytes(v any) (any, bool) {
	switch value := v.(type) {
	case string:
		if value == "" {
			return nil, true
		}
		if !strings.Contains(value, ",") {
			return value, len(value) == 4
		}
		var list []any
		for _, part := range strings.Split(value, ",") {
			n, err := strconv.Atoi(strings.TrimSpace(part))
			if err != nil || n < 0 || n > 255 {
				return nil, false
			}
			list = append(list, n)
		}
		return list, len(list) == 3
	case []any:
		return value, len(value) == 3 || len(value) == 0
	case nil:
		return nil, true
	}
	return nil, false
}
