package translate

import (
	"encoding/json"
	"os"
	"strings"
	"testing"

	box "github.com/sagernet/sing-box"

	"zelvin/service/servicetest"
)

// Translation cases where the library's options decide: keys it does not know, servers it cannot use
// and every reference to something that is not there.
func TestTranslationFitsTheLibrary(t *testing.T) {
	leftOut := map[string]string{"outbounds.3.tag": `"auto"`, "outbounds.4": "null", "outbounds.3.outbounds": `["hk-1","us-1"]`,
		"route.rules.0.outbound": `"hk-1"`, "dns.servers.0.detour": `"hk-1"`}
	cases := []struct {
		name     string
		config   string
		expect   map[string]string
		warnings []string // each a part of one warning line, in order
		refusal  string
	}{
		{name: "keys the library does not know go, per server, in one line",
			config: `{"outbounds":[{"type":"vless","tag":"Tokyo 1","server":"127.0.0.1","server_port":1,"x_custom":1,
				"uuid":"0b8f5c8e-6f49-4b6c-9d0e-3b9a1f0a2c11","tls":{"enabled":true,"x_tls":true},"attach":""},
				{"type":"direct","tag":"d","x_other":"v"}],"x_top":1}`,
			expect: map[string]string{"outbounds.0.x_custom": "null", "outbounds.0.tls.x_tls": "null",
				"outbounds.0.tls.enabled": "true", "outbounds.0.server_port": "1", "x_top": "null"},
			warnings: []string{`server "Tokyo 1": "attach", "tls.x_tls", "x_custom" dropped: the core does not know them`,
				`server "d": "x_other" dropped: the core does not know it`, `"x_top" dropped`}},
		{name: "a transport keeps the keys of its own kind only",
			config: `{"outbounds":[{"type":"vmess","tag":"v","server":"127.0.0.1","server_port":1,"uuid":"0b8f5c8e-6f49-4b6c-9d0e-3b9a1f0a2c11",
				"transport":{"type":"ws","path":"/ws","service_name":"grpc-only","headers":{"Host":"x"}}}]}`,
			expect:   map[string]string{"outbounds.0.transport.service_name": "null", "outbounds.0.transport.headers.Host": `"x"`},
			warnings: []string{`server "v": "transport.service_name" dropped`}},
		{name: "numbers in any form are the integers and durations they mean",
			config: `{"outbounds":[{"type":"direct","tag":"a","fallback_delay":1e3},{"type":"direct","tag":"b","fallback_delay":1000.0},
				{"type":"direct","tag":"c","fallback_delay":300},
				{"type":"shadowsocks","tag":"s","server":"127.0.0.1","server_port":8.388e3,"method":"aes-128-gcm","password":"p"}]}`,
			expect: map[string]string{"outbounds.0.fallback_delay": `"1000ms"`, "outbounds.1.fallback_delay": `"1000ms"`,
				"outbounds.2.fallback_delay": `"300ms"`, "outbounds.3.server_port": "8388"}},
		{name: "a ShadowsocksR server is left out and everything naming it mended",
			config: servicetest.ProfileWith("hk-1", `,{"type":"shadowsocksr","tag":"odd","server":"127.0.0.1","server_port":1,"method":"aes-256-cfb","password":"p"}`, ""),
			expect: leftOut,
			warnings: []string{`server "odd" left out: the shadowsocksr protocol is not supported`,
				`dns server "proxy_dns" detour: "hk-1" takes the place of "odd"`,
				`server "auto" outbounds: "odd" left out of its servers`,
				`route.rules[0].outbound: "hk-1" takes the place of "odd"`}},
		{name: "a protocol the library does not register is left out",
			config: servicetest.ProfileWith("hk-1", `,{"type":"mieru","tag":"odd","server":"127.0.0.1","server_port":1}`, ""),
			expect: leftOut, warnings: []string{`server "odd" left out: the mieru protocol`, "", "", ""}},
		{name: "the xhttp transport is left out with its server",
			config: servicetest.ProfileWith("hk-1", `,{"type":"vless","tag":"odd","server":"127.0.0.1","server_port":1,
				"uuid":"0b8f5c8e-6f49-4b6c-9d0e-3b9a1f0a2c11","transport":{"type":"xhttp"}}`, ""),
			expect: leftOut, warnings: []string{`server "odd" left out: the xhttp transport`, "", "", ""}},
		{name: "a server with a value the library cannot read is left out, named",
			config: servicetest.ProfileWith("hk-1", `,{"type":"socks","tag":"odd","server":"127.0.0.1","server_port":70000}`, ""),
			expect: leftOut, warnings: []string{`server "odd" left out: the core cannot read it`, "", "", ""}},
		{name: "a server going through a left-out one goes too; a group without members goes",
			config: servicetest.ProfileWith("hk-1", `,{"type":"shadowsocksr","tag":"odd","server":"127.0.0.1","server_port":1},
				{"type":"socks","tag":"behind","server":"127.0.0.1","server_port":1080,"detour":"odd"},
				{"type":"selector","tag":"only","outbounds":["behind"],"default":"behind"}`, ""),
			expect: map[string]string{"outbounds.3.tag": `"auto"`, "outbounds.4": "null"},
			warnings: []string{`server "odd" left out`, "", "", "",
				`server "behind" left out: it goes through "odd"`, `server "only" outbounds: "behind" left out`,
				`server "only" left out: none of its servers is left`}},
		{name: "traffic for a left-out server never goes out directly in its stead",
			config: `{"outbounds":[{"type":"direct","tag":"direct_out"},{"type":"block","tag":"block_out"},
				{"type":"shadowsocksr","tag":"odd","server":"127.0.0.1","server_port":1}],
				"route":{"final":"direct_out","rules":[{"domain":["x.example"],"outbound":"odd"}]}}`,
			expect:   map[string]string{"route.rules.0.outbound": `"block_out"`, "outbounds.2": "null"},
			warnings: []string{`server "odd" left out`, `route.rules[0].outbound: "block_out" takes the place of "odd"`}},
		{name: "the chosen server left out refuses the start, naming it",
			config:  servicetest.ProfileWith("odd", `,{"type":"shadowsocksr","tag":"odd","server":"127.0.0.1","server_port":1}`, ""),
			refusal: `server "odd": the shadowsocksr protocol is not supported`},
		{name: "dns references to fixed answers and groups are mended",
			config: `{"outbounds":[{"type":"direct","tag":"d","domain_resolver":"block"}],
				"dns":{"final":"remote","servers":[{"type":"predefined","tag":"block","rcode":"NOERROR"},
					{"type":"batch","tag":"remote","servers":["block","udp"]},{"type":"udp","tag":"udp","server":"127.0.0.1"},
					{"type":"local","tag":"local","domain_resolver":{"server":"block"}}]},
				"route":{"default_domain_resolver":"remote"}}`,
			expect: map[string]string{"outbounds.0.domain_resolver": `"udp"`, "dns.final": `"udp"`,
				"route.default_domain_resolver": `"udp"`, "dns.servers.1.domain_resolver.server": `"udp"`},
			warnings: []string{`queries go to its first member "block" only`, `dns.final: the dns server "block" is not there; "udp" answers instead`,
				`dns server "local" domain_resolver.server: the dns server "block"`, `server "d" domain_resolver: the dns server "block"`,
				`route.default_domain_resolver: the dns server "block"`}},
	}
	if !wireGuardBuilt {
		cases = append(cases, struct {
			name     string
			config   string
			expect   map[string]string
			warnings []string
			refusal  string
		}{name: "WireGuard is left out where the core is built without it",
			config: servicetest.ProfileWith("hk-1", `,{"type":"wireguard","tag":"odd","server":"127.0.0.1","server_port":1}`, ""),
			expect: leftOut, warnings: []string{`server "odd" left out: WireGuard`, "", "", ""}})
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			tr, err := Translate([]byte(c.config), "")
			if strings.Contains(c.name, "refuses the start") {
				if err == nil || !strings.Contains(err.Error(), c.refusal) {
					t.Fatalf("want a refusal with %q, got %v", c.refusal, err)
				}
				if strings.Contains(err.Error(), "[") {
					t.Errorf("the refusal names an index: %v", err)
				}
				return
			}
			if err != nil {
				t.Fatalf("translate: %v", err)
			}
			for path, want := range c.expect {
				if got := asJSON(pathValue(tr.Config, path)); got != want {
					t.Errorf("%s = %s, want %s", path, got, want)
				}
			}
			if c.warnings != nil && len(tr.Warnings) != len(c.warnings) {
				t.Errorf("want %d warnings, got %q", len(c.warnings), tr.Warnings)
			}
			for i, w := range c.warnings {
				if i < len(tr.Warnings) && !strings.Contains(tr.Warnings[i], w) {
					t.Errorf("warning %d %q lacks %q", i, tr.Warnings[i], w)
				}
			}
			buildTranslated(t, tr)
		})
	}
}

// buildTranslated checks that the library reads the translation as it reads its own files and builds
// a core from it.
func buildTranslated(t *testing.T, tr *Translated) {
	t.Helper()
	buildTranslatedAs(t, tr, false)
}

// buildTranslatedAs builds with the controller and the cache file as configured, or without them
// where the configuration names fixed ports and paths.
func buildTranslatedAs(t *testing.T, tr *Translated, withExperimental bool) {
	t.Helper()
	ctx := libraryContext("")
	options, err := ParseOptions(ctx, tr.Config)
	if err != nil {
		t.Fatalf("the library refuses the translation: %v", err)
	}
	if options.Experimental != nil && !withExperimental {
		options.Experimental.ClashAPI = nil
		options.Experimental.CacheFile = nil
	}
	instance, err := box.New(box.Options{Context: ctx, Options: options})
	if err != nil {
		t.Fatalf("the library cannot build the translation: %v", err)
	}
	instance.Close()
}

// Whatever a profile holds, the translation hands the library a configuration it reads and builds, or
// refuses naming the server the user chose: each input byte turns one DNS server of a golden
// configuration into a fixed answer or a group, or one server into a protocol the core lacks or one
// carrying an unknown key.
func FuzzTranslationLeavesNoDanglingReference(f *testing.F) {
	golden, err := os.ReadFile("../../tests/core/fixtures/config/rule_mode_diversion_groups.json")
	if err != nil {
		f.Fatal(err)
	}
	for _, seed := range [][]byte{{}, {0x00}, {0x01, 0x12}, {0x03, 0x05, 0x20, 0x41}, {0x82, 0x93, 0xa4, 0xb5, 0x06}} {
		f.Add(seed)
	}
	f.Fuzz(func(t *testing.T, mutations []byte) {
		config, err := decodeObject(golden)
		if err != nil {
			t.Fatal(err)
		}
		dnsServers := ListAt(ObjectAt(config, "dns"), "servers")
		outbounds := ListAt(config, "outbounds")
		for _, m := range mutations {
			index := int(m >> 3)
			switch m & 7 {
			case 0, 1:
				if server := asObject(pick(dnsServers, index)); server != nil {
					tag := TextAt(server, "tag")
					for k := range server {
						delete(server, k)
					}
					server["tag"], server["type"], server["rcode"] = tag, "predefined", "NOERROR"
				}
			case 2:
				if server := asObject(pick(dnsServers, index)); server != nil {
					other := TextAt(asObject(pick(dnsServers, index+1)), "tag")
					server["type"], server["servers"] = "batch", []any{other}
				}
			case 3, 4:
				if server := asObject(pick(outbounds, index)); server != nil {
					server["type"] = "shadowsocksr"
				}
			default:
				if server := asObject(pick(outbounds, index)); server != nil {
					server["x_from_another_client"] = json.Number("1")
				}
			}
		}
		content, _ := json.Marshal(config)
		tr, err := Translate(content, t.TempDir())
		if err != nil {
			if !strings.Contains(err.Error(), `"`) || strings.Contains(err.Error(), "[") {
				t.Fatalf("a refusal names no part or an index: %v", err)
			}
			return
		}
		writeLocalRuleSets(t, tr.Config)
		buildTranslated(t, tr)
	})
}

func pick(list []any, index int) any {
	if len(list) == 0 {
		return nil
	}
	return list[index%len(list)]
}
