package main

import (
	"bytes"
	"encoding/json"
	"os"
	"path/filepath"
	"strings"
	"testing"
	"time"

	box "github.com/sagernet/sing-box"
)

const goodServers = `{"type":"vless","tag":"hk-1","server":"127.0.0.1","server_port":443,"uuid":"0b8f5c8e-6f49-4b6c-9d0e-3b9a1f0a2c11"},
	{"type":"shadowsocks","tag":"us-1","server":"127.0.0.1","server_port":8388,"method":"aes-128-gcm","password":"p"},
	{"type":"direct","tag":"direct_out"}`

// profileWith is a configuration as the program writes it: the chosen server as the route's final,
// the given servers beside the good ones, and references to each from a group, a rule and DNS.
func profileWith(final, servers string, extra string) string {
	return `{"outbounds":[` + goodServers + servers + `,
		{"type":"urltest","tag":"auto","outbounds":["hk-1","us-1","odd"]}],
		"dns":{"final":"proxy_dns","servers":[{"type":"udp","tag":"proxy_dns","server":"127.0.0.1","detour":"odd"},
			{"type":"local","tag":"local"}]},
		"route":{"final":"` + final + `","rules":[{"domain":["x.example"],"outbound":"odd"}]}` + extra + `}`
}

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
			config: profileWith("hk-1", `,{"type":"shadowsocksr","tag":"odd","server":"127.0.0.1","server_port":1,"method":"aes-256-cfb","password":"p"}`, ""),
			expect: leftOut,
			warnings: []string{`server "odd" left out: the shadowsocksr protocol is not supported`,
				`dns server "proxy_dns" detour: "hk-1" takes the place of "odd"`,
				`server "auto" outbounds: "odd" left out of its servers`,
				`route.rules[0].outbound: "hk-1" takes the place of "odd"`}},
		{name: "a protocol the library does not register is left out",
			config: profileWith("hk-1", `,{"type":"mieru","tag":"odd","server":"127.0.0.1","server_port":1}`, ""),
			expect: leftOut, warnings: []string{`server "odd" left out: the mieru protocol`, "", "", ""}},
		{name: "the xhttp transport is left out with its server",
			config: profileWith("hk-1", `,{"type":"vless","tag":"odd","server":"127.0.0.1","server_port":1,
				"uuid":"0b8f5c8e-6f49-4b6c-9d0e-3b9a1f0a2c11","transport":{"type":"xhttp"}}`, ""),
			expect: leftOut, warnings: []string{`server "odd" left out: the xhttp transport`, "", "", ""}},
		{name: "a server with a value the library cannot read is left out, named",
			config: profileWith("hk-1", `,{"type":"socks","tag":"odd","server":"127.0.0.1","server_port":70000}`, ""),
			expect: leftOut, warnings: []string{`server "odd" left out: the core cannot read it`, "", "", ""}},
		{name: "a server going through a left-out one goes too; a group without members goes",
			config: profileWith("hk-1", `,{"type":"shadowsocksr","tag":"odd","server":"127.0.0.1","server_port":1},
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
			config:  profileWith("odd", `,{"type":"shadowsocksr","tag":"odd","server":"127.0.0.1","server_port":1}`, ""),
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
			config: profileWith("hk-1", `,{"type":"wireguard","tag":"odd","server":"127.0.0.1","server_port":1}`, ""),
			expect: leftOut, warnings: []string{`server "odd" left out: WireGuard`, "", "", ""}})
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			tr, err := translate([]byte(c.config), "")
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
				if got := asJSON(pathValue(tr.config, path)); got != want {
					t.Errorf("%s = %s, want %s", path, got, want)
				}
			}
			if c.warnings != nil && len(tr.warnings) != len(c.warnings) {
				t.Errorf("want %d warnings, got %q", len(c.warnings), tr.warnings)
			}
			for i, w := range c.warnings {
				if i < len(tr.warnings) && !strings.Contains(tr.warnings[i], w) {
					t.Errorf("warning %d %q lacks %q", i, tr.warnings[i], w)
				}
			}
			buildTranslated(t, tr)
		})
	}
}

// buildTranslated checks that the library reads the translation as it reads its own files and builds
// a core from it.
func buildTranslated(t *testing.T, tr *translated) {
	t.Helper()
	buildTranslatedAs(t, tr, false)
}

// buildTranslatedAs builds with the controller and the cache file as configured, or without them
// where the configuration names fixed ports and paths.
func buildTranslatedAs(t *testing.T, tr *translated, withExperimental bool) {
	t.Helper()
	ctx := baseContext("")
	options, err := parseOptions(ctx, tr.config)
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

// Every server the program's outbound model writes, one beside a good server: the core takes it, or
// leaves it out with a line naming it, and the start goes on.
func TestEveryWrittenServerReachesTheCore(t *testing.T) {
	files, _ := filepath.Glob("../tests/core/fixtures/outbound/*.json")
	if len(files) == 0 {
		t.Fatal("no written servers found")
	}
	for _, file := range files {
		t.Run(strings.TrimSuffix(filepath.Base(file), ".json"), func(t *testing.T) {
			content, err := os.ReadFile(file)
			if err != nil {
				t.Fatal(err)
			}
			var fixture struct{ In, Out map[string]any }
			if err := json.Unmarshal(content, &fixture); err != nil {
				t.Fatal(err)
			}
			written := fixture.Out
			if written == nil {
				written = fixture.In
			}
			tag := textAt(written, "tag")
			dir := t.TempDir()
			config := map[string]any{"outbounds": []any{written, map[string]any{"type": "direct", "tag": "direct_out"}},
				"route": map[string]any{"final": "direct_out"}}
			configPath := filepath.Join(dir, "config.json")
			if b, _ := json.Marshal(config); os.WriteFile(configPath, b, 0o600) != nil {
				t.Fatal("cannot write the configuration")
			}
			p, err := prepareCore(settings{CorePath: configPath, WorkDir: dir, LogPath: filepath.Join(dir, "core.log")})
			if err != nil {
				t.Fatalf("the start fails for a server beside the chosen one: %v", err)
			}
			defer func() { p.instance.Close(); p.cancel() }()
			kept := len(p.options.Outbounds) == 2
			for _, w := range p.translated.warnings {
				if strings.Contains(w, "left out") && !strings.Contains(w, `server "`+tag+`"`) {
					t.Errorf("a line about a server left out does not name it: %q", w)
				}
			}
			if !kept && !strings.Contains(strings.Join(p.translated.warnings, "\n"), `server "`+tag+`" left out`) {
				t.Errorf("server %q left out without a word: %q", tag, p.translated.warnings)
			}
		})
	}
}

// A start error of the library names the server as the user knows it, never by its index.
func TestStartErrorsNameTheServer(t *testing.T) {
	dir := t.TempDir()
	configPath := filepath.Join(dir, "config.json")
	config := `{"outbounds":[{"type":"direct","tag":"direct_out"},{"type":"naive","tag":"Paris","server":"127.0.0.1","server_port":1,
		"username":"u","password":"p","tls":{"enabled":true}}],"route":{"final":"Paris"}}`
	if err := os.WriteFile(configPath, []byte(config), 0o600); err != nil {
		t.Fatal(err)
	}
	_, err := prepareCore(settings{CorePath: configPath, WorkDir: dir})
	if err == nil || !strings.Contains(err.Error(), `server "Paris"`) || strings.Contains(err.Error(), "[1]") {
		t.Fatalf("want a start error naming the server, got %v", err)
	}
}

// The real service with a profile as a user brings it: one server carrying a key of another client,
// one ShadowsocksR server, and a good server. It connects, traffic flows through the good server, and
// the core's log names the two others.
func TestAProfileWithServersTheCoreCannotUseStillConnects(t *testing.T) {
	serviceExe(t)
	body, web := knownBody(t)
	var ss protocolCase
	for _, c := range protocolCases(t) {
		if c.name == "vless" {
			ss = c
		}
	}
	if ss.server == nil {
		t.Fatal("no vless case")
	}
	serverPort := freePort(t, "tcp")
	startPeer(t, ss.server(serverPort))
	good := ss.client(serverPort, false)
	good["tag"] = "Good one"
	extra := ss.client(serverPort, false)
	extra["tag"], extra["x_custom"] = "From another client", 1
	old := map[string]any{"type": "shadowsocksr", "tag": "Old SSR", "server": "127.0.0.1", "server_port": serverPort,
		"method": "aes-256-cfb", "password": "p", "obfs": "plain", "protocol": "origin"}
	mixed := freePort(t, "tcp")
	config := clientConfig(mixed, []map[string]any{old, extra, good}, web.URL+"/generate_204")
	s := startService(t, config, mixed)
	defer s.stop()
	if got, err := downloadThrough(mixed, web.URL+"/body", 10*time.Second); err != nil || !bytes.Equal(got, body) {
		t.Fatalf("download: %d of %d bytes, %v", len(got), len(body), err)
	}
	log, _ := os.ReadFile(filepath.Join(s.dir, "service_core.log"))
	for _, want := range []string{`server "From another client": "x_custom" dropped`, `server "Old SSR" left out: the shadowsocksr protocol`} {
		if !strings.Contains(string(log), want) {
			t.Errorf("the core's log lacks %q:\n%s", want, log)
		}
	}
}

// Whatever a profile holds, the translation hands the library a configuration it reads and builds, or
// refuses naming the server the user chose: each input byte turns one DNS server of a golden
// configuration into a fixed answer or a group, or one server into a protocol the core lacks or one
// carrying an unknown key.
func FuzzTranslationLeavesNoDanglingReference(f *testing.F) {
	golden, err := os.ReadFile("../tests/core/fixtures/config/rule_mode_diversion_groups.json")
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
		dnsServers := listAt(objectAt(config, "dns"), "servers")
		outbounds := listAt(config, "outbounds")
		for _, m := range mutations {
			index := int(m >> 3)
			switch m & 7 {
			case 0, 1:
				if server := asObject(pick(dnsServers, index)); server != nil {
					tag := textAt(server, "tag")
					for k := range server {
						delete(server, k)
					}
					server["tag"], server["type"], server["rcode"] = tag, "predefined", "NOERROR"
				}
			case 2:
				if server := asObject(pick(dnsServers, index)); server != nil {
					other := textAt(asObject(pick(dnsServers, index+1)), "tag")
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
		tr, err := translate(content, t.TempDir())
		if err != nil {
			if !strings.Contains(err.Error(), `"`) || strings.Contains(err.Error(), "[") {
				t.Fatalf("a refusal names no part or an index: %v", err)
			}
			return
		}
		writeLocalRuleSets(t, tr.config)
		buildTranslated(t, tr)
	})
}

func pick(list []any, index int) any {
	if len(list) == 0 {
		return nil
	}
	return list[index%len(list)]
}

// The start reads the whole configuration once and looks at each server by itself only when that
// fails: either way it leaves out and warns about exactly what the translation on its own does.
func TestTheStartFitsAsTheTranslationDoes(t *testing.T) {
	for _, c := range []struct{ name, config string }{
		{"every server readable", profileWith("hk-1", `,{"type":"socks","tag":"odd","server":"127.0.0.1","server_port":1080,"x_other":1}`, "")},
		{"a server with a value the library cannot read", profileWith("hk-1", `,{"type":"socks","tag":"odd","server":"127.0.0.1","server_port":70000}`, "")},
		{"that server chosen", profileWith("odd", `,{"type":"socks","tag":"odd","server":"127.0.0.1","server_port":70000}`, "")},
	} {
		t.Run(c.name, func(t *testing.T) {
			dir := t.TempDir()
			path := filepath.Join(dir, "config.json")
			if err := os.WriteFile(path, []byte(c.config), 0o600); err != nil {
				t.Fatal(err)
			}
			want, wantErr := translate([]byte(c.config), dir)
			p, err := prepareCore(settings{CorePath: path, WorkDir: dir})
			if (err == nil) != (wantErr == nil) || (err != nil && !strings.Contains(err.Error(), wantErr.Error())) {
				t.Fatalf("the start answers %v, the translation %v", err, wantErr)
			}
			if err != nil {
				return
			}
			defer func() { p.instance.Close(); p.cancel() }()
			if got := strings.Join(p.translated.warnings, "\n"); got != strings.Join(want.warnings, "\n") {
				t.Errorf("the start warns\n%s\nthe translation\n%s", got, strings.Join(want.warnings, "\n"))
			}
		})
	}
}
