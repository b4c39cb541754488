package translate

import (
	"path/filepath"
	"reflect"
	"strconv"
	"strings"
	"testing"

	"github.com/sagernet/sing-box/common/tls"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing/service"

	"zelvin/service/optionschema"
	"zelvin/service/servicetest"
)

// The tables compiled into the service are the library's schema of this build: a library upgrade
// without `go generate ./optionschema` fails here rather than misfitting keys.
func TestTheCompiledSchemaIsTheLibrarys(t *testing.T) {
	fresh, err := optionschema.Describe(parseContext())
	if err != nil {
		t.Fatal(err)
	}
	compiled := optionschema.Compiled()
	if compiled.Fingerprint != fresh.Fingerprint {
		t.Fatalf("the tables describe %q, the library here is %q: run go generate ./optionschema", compiled.Fingerprint, fresh.Fingerprint)
	}
	if !reflect.DeepEqual(compiled, fresh) {
		t.Fatal("the tables differ from the library's schema: run go generate ./optionschema")
	}
}

// retiredPlace builds a configuration holding one retired key, with its value, inside the options it
// belongs to; place names that part as the warnings name it.
type retiredPlace struct {
	place  string
	config func(t *testing.T, key string, value any) map[string]any
}

func retiredServer(key string, value any) map[string]any {
	server := map[string]any{"type": "vless", "tag": "HK 01", "server": "127.0.0.1", "server_port": 443,
		"uuid": "0b8f5c8e-6f49-4b6c-9d0e-3b9a1f0a2c11"}
	if key != "" {
		server[key] = value
	}
	return server
}

// withRetired is a plain client configuration with the parts a test adds.
func withRetired(t *testing.T, parts map[string]any) map[string]any {
	config := map[string]any{
		"log":       map[string]any{"disabled": true},
		"outbounds": []any{retiredServer("", nil), map[string]any{"type": "direct", "tag": "direct_out"}},
		"route":     map[string]any{"final": "HK 01"},
	}
	for k, v := range parts {
		config[k] = v
	}
	return config
}

func listenerOn(t *testing.T, kind string) map[string]any {
	return map[string]any{"type": kind, "tag": kind + "-in", "listen": "127.0.0.1", "listen_port": servicetest.FreePort(t, "tcp")}
}

var retiredPlaces = map[reflect.Type]retiredPlace{
	reflect.TypeFor[option.DialerOptions](): {`server "HK 01"`, func(t *testing.T, key string, value any) map[string]any {
		return withRetired(t, map[string]any{"outbounds": []any{retiredServer(key, value), map[string]any{"type": "direct", "tag": "direct_out"}}})
	}},
	reflect.TypeFor[option.DirectOutboundOptions](): {`server "direct_out"`, func(t *testing.T, key string, value any) map[string]any {
		return withRetired(t, map[string]any{"outbounds": []any{retiredServer("", nil), map[string]any{"type": "direct", "tag": "direct_out", key: value}}})
	}},
	reflect.TypeFor[option.HysteriaOutboundOptions](): {`server "hy"`, func(t *testing.T, key string, value any) map[string]any {
		return withRetired(t, map[string]any{"outbounds": []any{retiredServer("", nil), map[string]any{"type": "hysteria", "tag": "hy",
			"server": "127.0.0.1", "server_port": 443, "up_mbps": 10, "down_mbps": 50, "auth_str": "a",
			"tls": map[string]any{"enabled": true, "server_name": "x.example"}, key: value}}})
	}},
	reflect.TypeFor[option.HysteriaInboundOptions](): {`inbound "hysteria-in"`, func(t *testing.T, key string, value any) map[string]any {
		cert, private := servicetest.Certificate(t)
		inbound := listenerOn(t, "hysteria")
		inbound["up_mbps"], inbound["down_mbps"] = 10, 50
		inbound["users"] = []any{map[string]any{"name": "u", "auth_str": "a"}}
		inbound["tls"] = map[string]any{"enabled": true, "certificate": cert, "key": private}
		inbound[key] = value
		return withRetired(t, map[string]any{"inbounds": []any{inbound}})
	}},
	reflect.TypeFor[option.ListenOptions](): {`inbound "mixed-in"`, func(t *testing.T, key string, value any) map[string]any {
		inbound := listenerOn(t, "mixed")
		inbound[key] = value
		return withRetired(t, map[string]any{"inbounds": []any{inbound}})
	}},
	reflect.TypeFor[option.TunInboundOptions](): {`inbound "tun-in"`, func(t *testing.T, key string, value any) map[string]any {
		return withRetired(t, map[string]any{"inbounds": []any{map[string]any{"type": "tun", "tag": "tun-in",
			"address": []any{"172.19.0.1/30"}, key: value}}})
	}},
	reflect.TypeFor[option.RawDefaultRule](): {"route", func(t *testing.T, key string, value any) map[string]any {
		return withRetired(t, map[string]any{"route": map[string]any{"final": "HK 01", "rule_set": []any{map[string]any{
			"type": "inline", "tag": "r", "rules": []any{map[string]any{"ip_cidr": []any{"10.0.0.0/8"}}}}},
			"rules": []any{map[string]any{"rule_set": "r", "outbound": "direct_out", key: value}}}})
	}},
	reflect.TypeFor[option.RawDefaultDNSRule](): {"dns", func(t *testing.T, key string, value any) map[string]any {
		return withRetired(t, map[string]any{"dns": map[string]any{"servers": []any{map[string]any{"type": "local", "tag": "local"}},
			"rules": []any{map[string]any{"domain": []any{"x.example"}, "server": "local", key: value}}}})
	}},
	reflect.TypeFor[option.AbstractDNSRouteActionOptions](): {"dns", func(t *testing.T, key string, value any) map[string]any {
		return withRetired(t, map[string]any{"dns": map[string]any{"servers": []any{map[string]any{"type": "local", "tag": "local"}},
			"rules": []any{map[string]any{"domain": []any{"x.example"}, "action": "route", "server": "local", key: value}}}})
	}},
	reflect.TypeFor[option.RouteOptions](): {"route", func(t *testing.T, key string, value any) map[string]any {
		return withRetired(t, map[string]any{"route": map[string]any{"final": "HK 01", key: value}})
	}},
	reflect.TypeFor[option.RemoteRuleSet](): {`rule set "remote"`, func(t *testing.T, key string, value any) map[string]any {
		return withRetired(t, map[string]any{"route": map[string]any{"final": "HK 01", "rule_set": []any{map[string]any{
			"type": "remote", "tag": "remote", "format": "binary", "url": "https://127.0.0.1:9/remote.srs", key: value}}}})
	}},
	reflect.TypeFor[option.DNSClientOptions](): {"dns", func(t *testing.T, key string, value any) map[string]any {
		return withRetired(t, map[string]any{"dns": map[string]any{key: value}})
	}},
	reflect.TypeFor[option.CacheFileOptions](): {"experimental", func(t *testing.T, key string, value any) map[string]any {
		return withRetired(t, map[string]any{"experimental": map[string]any{"cache_file": map[string]any{
			"enabled": true, "path": filepath.Join(t.TempDir(), "cache.db"), key: value}}})
	}},
	reflect.TypeFor[option.ClashAPIOptions](): {"experimental", func(t *testing.T, key string, value any) map[string]any {
		return withRetired(t, map[string]any{"experimental": map[string]any{"clash_api": map[string]any{
			"external_controller": "127.0.0.1:" + strconv.Itoa(servicetest.FreePort(t, "tcp")), key: value}}})
	}},
	reflect.TypeFor[option.InboundTLSOptions](): {`inbound "trojan-in"`, func(t *testing.T, key string, value any) map[string]any {
		cert, private := servicetest.Certificate(t)
		inbound := listenerOn(t, "trojan")
		inbound["users"] = []any{map[string]any{"name": "u", "password": "p"}}
		inbound["tls"] = map[string]any{"enabled": true, "certificate": cert, "key": private, key: value}
		return withRetired(t, map[string]any{"inbounds": []any{inbound}})
	}},
	reflect.TypeFor[option.InboundECHOptions](): {`inbound "trojan-in"`, func(t *testing.T, key string, value any) map[string]any {
		cert, private := servicetest.Certificate(t)
		_, echKey, err := tls.ECHKeygenDefault("x.example")
		if err != nil {
			t.Fatal(err)
		}
		inbound := listenerOn(t, "trojan")
		inbound["users"] = []any{map[string]any{"name": "u", "password": "p"}}
		inbound["tls"] = map[string]any{"enabled": true, "certificate": cert, "key": private,
			"ech": map[string]any{"enabled": true, "key": echKey, key: value}}
		return withRetired(t, map[string]any{"inbounds": []any{inbound}})
	}},
	reflect.TypeFor[option.OutboundECHOptions](): {`server "HK 01"`, func(t *testing.T, key string, value any) map[string]any {
		return withRetired(t, map[string]any{"outbounds": []any{retiredServer("tls", map[string]any{"enabled": true,
			"server_name": "x.example", "ech": map[string]any{"enabled": true, key: value}}), map[string]any{"type": "direct", "tag": "direct_out"}}})
	}},
}

// A value of the kind each retired key takes.
var retiredValues = map[string]any{
	"domain_strategy": "ipv4_only", "download_detour": "direct_out", "independent_cache": true, "store_rdrc": true,
	"acme": map[string]any{"domain": []any{"x.example"}, "data_directory": "acme"}, "outbound": []any{"direct_out"},
	"rule_set_ipcidr_match_source": true, "inet4_address": "172.18.0.1/30", "inet6_address": "fdfe:dcba:9876::1/126",
	"inet4_route_address": "10.1.0.0/16", "inet6_route_address": "fd00:1::/64", "inet4_route_exclude_address": "10.2.0.0/16",
	"inet6_route_exclude_address": "fd00:2::/64", "recv_window_conn": 15728640, "recv_window": 67108864,
	"recv_window_client": 67108864, "max_conn_client": 1024, "disable_mtu_discovery": true,
	"rule_set_ip_cidr_accept_empty": true, "strategy": "ipv4_only", "geosite": []any{"cn"}, "geoip": []any{"cn"},
	"source_geoip": []any{"private"}, "cache_file": "cache.db", "cache_id": "a", "store_mode": true, "store_selected": true,
	"store_fakeip": true, "gso": true, "endpoint_independent_nat": true, "proxy_protocol": true,
	"proxy_protocol_accept_no_header": true, "sniff": true, "sniff_override_destination": true, "sniff_timeout": "300ms",
	"udp_disable_domain_unmapping": true, "override_address": "1.1.1.1", "override_port": 53,
	"pq_signature_schemes_enabled": true, "dynamic_record_sizing_disabled": true,
}

// Every key the library has retired, in the options it belonged to, at the top of the configuration
// and inside a server: what the library still takes stays, a renamed key takes its current name, and
// everything else goes with a warning naming the part and the key. The library builds every result.
func TestRetiredKeysFitTheLibrary(t *testing.T) {
	for _, e := range earlierKeys {
		value, ok := retiredValues[e.key]
		if !ok {
			t.Fatalf("no value for %q", e.key)
		}
		at, ok := retiredPlaces[e.owner]
		if !ok {
			t.Fatalf("no place for the options %v", e.owner)
		}
		// A server holds the options of a dialer: a key the library takes there stays in any server.
		takenInServers := false
		for _, other := range earlierKeys {
			takenInServers = takenInServers || (other.key == e.key && other.owner == reflect.TypeFor[option.DialerOptions]() &&
				other.handling != earlierDropped)
		}
		for _, c := range []struct {
			where  string
			config func(t *testing.T) map[string]any
			// place is where the key is, "" at the top.
			place, warning string
		}{
			{"in its options", func(t *testing.T) map[string]any { return at.config(t, e.key, value) }, at.place, ""},
			{"at the top", func(t *testing.T) map[string]any { return withRetired(t, map[string]any{e.key: value}) }, "",
				e.key + `" dropped`},
			{"in a server", func(t *testing.T) map[string]any {
				return withRetired(t, map[string]any{"outbounds": []any{retiredServer(e.key, value),
					map[string]any{"type": "direct", "tag": "direct_out"}}})
			}, `server "HK 01"`, `server "HK 01": "` + e.key + `" dropped`},
		} {
			t.Run(e.owner.Name()+"."+e.key+" "+c.where, func(t *testing.T) {
				config := c.config(t)
				warning := c.warning
				if warning == "" && e.handling == earlierDropped {
					warning = e.key + `" dropped`
				}
				taken := c.where == "in its options" || (c.where == "in a server" && takenInServers)
				if taken && (e.handling != earlierDropped || c.where == "in a server") {
					warning = ""
				}
				tr, err := Translate([]byte(asJSON(config)), t.TempDir())
				if err != nil {
					t.Fatalf("translate: %v", err)
				}
				text := strings.Join(tr.Warnings, "\n")
				switch {
				case warning != "" && !strings.Contains(text, warning):
					t.Errorf("no warning %q: %q", warning, tr.Warnings)
				case warning != "" && c.place != "" && !strings.Contains(text, c.place):
					t.Errorf("the warning does not name %s: %q", c.place, tr.Warnings)
				case warning == "" && strings.Contains(text, `"`+e.key+`"`):
					t.Errorf("a key the library takes is dropped: %q", tr.Warnings)
				}
				fitted := asJSON(tr.Config)
				if taken && e.handling == earlierRenamed && (strings.Contains(fitted, `"`+e.key+`"`) || !strings.Contains(fitted, `"`+e.to+`"`)) {
					t.Errorf("%q is not renamed to %q: %s", e.key, e.to, fitted)
				}
				buildTranslatedAs(t, tr, true)
			})
		}
	}
}

// Every key the library leaves out of its schema has a row in the table, so none passes unseen.
func TestEveryRetiredKeyOfTheLibraryIsInTheTable(t *testing.T) {
	known := map[string]bool{}
	for _, e := range earlierKeys {
		known[e.key] = true
	}
	seen := map[reflect.Type]bool{}
	var visit func(t reflect.Type, path string)
	missing := map[string]string{}
	visit = func(rt reflect.Type, path string) {
		for rt.Kind() == reflect.Pointer || rt.Kind() == reflect.Slice || rt.Kind() == reflect.Array || rt.Kind() == reflect.Map {
			rt = rt.Elem()
		}
		if rt.Kind() != reflect.Struct || seen[rt] {
			return
		}
		seen[rt] = true
		for i := range rt.NumField() {
			field := rt.Field(i)
			name, _, _ := strings.Cut(field.Tag.Get("json"), ",")
			if field.Tag.Get("schema") == "omit" {
				if name != "" && name != "-" && !known[name] {
					missing[name] = rt.String()
				}
				if field.Anonymous {
					for _, inner := range jsonKeys(field.Type) {
						if !known[inner] {
							missing[inner] = field.Type.String()
						}
					}
				}
			}
			visit(field.Type, path)
		}
	}
	visit(reflect.TypeFor[option.Options](), "")
	ctx := parseContext()
	for _, registry := range []interface {
		OptionTypes() []string
		CreateOptions(string) (any, bool)
	}{service.FromContext[option.OutboundOptionsRegistry](ctx), service.FromContext[option.InboundOptionsRegistry](ctx),
		service.FromContext[option.EndpointOptionsRegistry](ctx), service.FromContext[option.DNSTransportOptionsRegistry](ctx),
		service.FromContext[option.ServiceOptionsRegistry](ctx)} {
		for _, kind := range registry.OptionTypes() {
			if options, ok := registry.CreateOptions(kind); ok {
				visit(reflect.TypeOf(options), kind)
			}
		}
	}
	for key, owner := range missing {
		t.Errorf("the library retired %q of %s; the table has no row for it", key, owner)
	}
}
