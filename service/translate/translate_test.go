package translate

import (
	"encoding/json"
	"os"
	"regexp"
	"strings"
	"testing"
)

// pathValue walks a decoded configuration by keys and list indexes ("outbounds.0.tls.fragment").
func pathValue(root any, path string) any {
	current := root
	for _, part := range strings.Split(path, ".") {
		switch node := current.(type) {
		case map[string]any:
			current = node[part]
		case []any:
			index := -1
			for i := range node {
				if part == itoa(i) {
					index = i
				}
			}
			if index < 0 {
				return nil
			}
			current = node[index]
		default:
			return nil
		}
	}
	return current
}

func itoa(i int) string { b, _ := json.Marshal(i); return string(b) }

// testWireGuardKey is a valid WireGuard key text (32 bytes, base64).
const testWireGuardKey = "YNXtAzepDqRv9H52osJVDQnznT5AM11eCK3ESpwSt04="

func asJSON(v any) string { b, _ := json.Marshal(v); return string(b) }

// Each key the program writes and the library does not take: what it becomes, or why the
// configuration is refused, and the warning line a dropped key leaves in the log.
type translationCase struct {
	name    string
	config  string
	expect  map[string]string // path → JSON text of the value after translation ("null": gone)
	warning string            // part of the warning line each dropped key leaves, "" for none
	warned  int               // the number of such lines when more than one
	refusal string            // part of the refusal text, "" when the configuration is taken
}

func TestTranslationOfTheProgramsOwnKeys(t *testing.T) {
	cases := []translationCase{
		{name: "rule names are kept beside the rules",
			config: `{"outbounds":[{"type":"direct","tag":"direct_out"}],"route":{"rules":[
				{"domain":["a.example"],"outbound":"direct_out","name":"direct[a]"},
				{"type":"logical","mode":"or","rules":[{"domain":["b.example"],"name":"inner"},
					{"type":"logical","mode":"and","rules":[{"domain":["c.example"],"name":"deep"},{"network":"tcp"}],"name":"middle"}],
				"outbound":"direct_out","name":"Work[Home]"}]},
				"dns":{"servers":[{"type":"local","tag":"local"}],"rules":[{"domain":["a.example"],"action":"route-options","rewrite_ttl":60,"name":"opts[dns]"},
				{"type":"logical","mode":"or","rules":[{"type":"logical","mode":"and","rules":[{"domain":["c.example"],"name":"deep"},
					{"query_type":["A"]}],"name":"middle"}],"server":"local","name":"outer"}]}}`,
			// Logical rules nest in both lists: no name is left at any depth for the library to refuse.
			expect: map[string]string{"route.rules.0.name": "null", "route.rules.1.name": "null",
				"route.rules.1.rules.0.name": "null", "route.rules.1.rules.1.name": "null", "route.rules.1.rules.1.rules.0.name": "null",
				"dns.rules.0.name": "null", "dns.rules.1.name": "null", "dns.rules.1.rules.0.name": "null",
				"dns.rules.1.rules.0.rules.0.name": "null", "dns.rules.1.rules.0.rules.0.domain": `["c.example"]`}},
		{name: "dns server groups stand for their first member",
			config: `{"outbounds":[{"type":"direct","tag":"direct_out","domain_resolver":{"server":"resolver"}}],
				"dns":{"final":"proxy","servers":[{"type":"local","tag":"local","domain_resolver":{"server":"resolver"}},
				{"type":"udp","tag":"udp","server":"127.0.0.1"},
				{"type":"batch","tag":"resolver","servers":["local","udp"]},{"type":"batch","tag":"proxy","servers":["resolver"]}],
				"rules":[{"domain":["x.example"],"server":"proxy"}]},"route":{"default_domain_resolver":{"server":"resolver"}}}`,
			expect: map[string]string{"dns.final": `"local"`, "dns.servers.2": "null", "dns.rules.0.server": `"local"`,
				"outbounds.0.domain_resolver.server": `"local"`, "route.default_domain_resolver.server": `"local"`,
				"dns.servers.0.domain_resolver": "null"},
			warning: `dns server "resolver": queries go to its first member "local" only`},
		{name: "a dns server group without members is refused",
			config:  `{"outbounds":[],"dns":{"servers":[{"type":"batch","tag":"empty","servers":[]}]}}`,
			refusal: `dns server "empty"`},
		{name: "fixed dns answers become the rule action",
			config: `{"outbounds":[],"dns":{"servers":[{"type":"local","tag":"local"},{"type":"predefined","tag":"dns_block_out","rcode":"NOERROR"}],
				"rules":[{"domain_keyword":["ads"],"server":"dns_block_out","disable_cache":true,"rewrite_ttl":60}]}}`,
			expect: map[string]string{"dns.servers.1": "null", "dns.rules.0.action": `"predefined"`, "dns.rules.0.rcode": `"NOERROR"`,
				"dns.rules.0.server": "null", "dns.rules.0.disable_cache": "null"}},
		{name: "a fixed answer for every query is refused",
			config:  `{"outbounds":[],"dns":{"final":"blocked","servers":[{"type":"predefined","tag":"blocked","rcode":"REFUSED"}]}}`,
			refusal: `dns.final "blocked"`},
		{name: "the address strategy of a catch-all rule goes to the dns section",
			config: `{"outbounds":[],"dns":{"rules":[{"query_type":["A"],"invert":true,"action":"reject"},
				{"action":"route-options","rewrite_ttl":60,"strategy":"ipv4_only"}]}}`,
			expect: map[string]string{"dns.strategy": `"ipv4_only"`, "dns.rules.1.strategy": "null"}},
		{name: "the address strategy of a rule with conditions is dropped",
			config: `{"outbounds":[],"dns":{"rules":[{"domain":["x.example"],"action":"route-options","strategy":"ipv6_only"},
				{"domain":["y.example"],"action":"route-options","strategy":"ipv6_only","rewrite_ttl":60}]}}`,
			// A rule that set nothing else goes; one that does keeps its other options.
			expect:  map[string]string{"dns.rules.0.domain": `["y.example"]`, "dns.rules.0.strategy": "null", "dns.rules.1": "null", "dns.strategy": "null"},
			warning: `"strategy" ipv6_only dropped`, warned: 2},
		{name: "the block outbound stays, the library takes it",
			config: `{"outbounds":[{"type":"block","tag":"block_out"}]}`,
			expect: map[string]string{"outbounds.0.type": `"block"`}},
		{name: "the automatic selection starts from its default",
			config: `{"outbounds":[{"type":"direct","tag":"a"},{"type":"direct","tag":"b"},{"type":"direct","tag":"c"},
				{"type":"urltest","tag":"urltest_out","outbounds":["a","b","c"],"default":"c"}]}`,
			expect: map[string]string{"outbounds.3.outbounds": `["c","a","b"]`, "outbounds.3.default": "null"}},
		{name: "skip_test is left to the library's own tests",
			config: `{"outbounds":[{"type":"direct","tag":"a"},{"type":"urltest","tag":"g","outbounds":["a"],"skip_test":true}]}`,
			expect: map[string]string{"outbounds.1.skip_test": "null"}},
		{name: "header lists stay lists",
			config: `{"outbounds":[{"type":"http","tag":"h","server":"127.0.0.1","server_port":1,"headers":{"X-A":["1","2"]}}]}`,
			expect: map[string]string{"outbounds.0.headers.X-A": `["1","2"]`}},
		{name: "a whole-number fallback delay is milliseconds",
			config: `{"outbounds":[{"type":"direct","tag":"d","fallback_delay":300}]}`,
			expect: map[string]string{"outbounds.0.fallback_delay": `"300ms"`}},
		{name: "nulls read as missing keys",
			config: `{"ntp":null,"outbounds":[{"type":"direct","tag":"d"}],"inbounds":[{"type":"mixed","tag":"m","users":null}],
				"route":{"rules":[{"domain":["x"],"outbound":"d","action":null}]}}`,
			expect: map[string]string{"ntp": "null", "inbounds.0.users": "null", "route.rules.0.action": "null"}},
		{name: "an enabled statistics database is the service's, not the library's",
			config: `{"outbounds":[],"experimental":{"statistics":{"enabled":true,"path":"db.db"}}}`,
			expect: map[string]string{"experimental.statistics": "null"}},
		{name: "a disabled statistics database goes without a word",
			config: `{"outbounds":[],"experimental":{"statistics":{"enabled":false}}}`,
			expect: map[string]string{"experimental.statistics": "null"}},
		{name: "the tls fragment becomes the library's fragment",
			config: `{"outbounds":[{"type":"trojan","tag":"t","server":"127.0.0.1","server_port":1,"password":"p",
				"tls":{"enabled":true,"server_name":"x"},"tls_fragment":{"enabled":true,"size":"1-3","sleep":"2-8"}}]}`,
			expect:  map[string]string{"outbounds.0.tls.fragment": "true", "outbounds.0.tls_fragment": "null"},
			warning: `server "t": "tls_fragment" size and sleep`},
		{name: "tls tricks are dropped with a warning",
			config: `{"outbounds":[{"type":"trojan","tag":"t","server":"127.0.0.1","server_port":1,"password":"p",
				"tls":{"enabled":true,"tls_tricks":{"mixedcase_sni":true}}}]}`,
			expect:  map[string]string{"outbounds.0.tls.tls_tricks": "null"},
			warning: `server "t": "tls_tricks" dropped`},
		{name: "extra ECH keys are dropped, query_server_name stays",
			config: `{"outbounds":[{"type":"trojan","tag":"t","server":"127.0.0.1","server_port":1,"password":"p",
				"tls":{"enabled":true,"ech":{"enabled":true,"query_server_name":"q.example","pq_signature_schemes_enabled":true,"dynamic_record_sizing_disabled":false}}}]}`,
			expect: map[string]string{"outbounds.0.tls.ech.query_server_name": `"q.example"`,
				"outbounds.0.tls.ech.pq_signature_schemes_enabled": "null", "outbounds.0.tls.ech.dynamic_record_sizing_disabled": "null"},
			warning: `ECH "pq_signature_schemes_enabled" dropped`},
		{name: "fake packets are dropped with a warning",
			config:  `{"outbounds":[{"type":"direct","tag":"w","fake_packets":"5-10","fake_packets_size":"10-30","fake_packets_delay":"10-30","fake_packets_mode":"m"}]}`,
			expect:  map[string]string{"outbounds.0.fake_packets": "null", "outbounds.0.fake_packets_mode": "null"},
			warning: `server "w": "fake_packets" dropped`},
		{name: "the protect path has nothing to protect here",
			config: `{"outbounds":[{"type":"direct","tag":"d","protect_path":"/p"}]}`,
			expect: map[string]string{"outbounds.0.protect_path": "null"}},
		{name: "udp over an ssh server is dropped with a warning",
			config:  `{"outbounds":[{"type":"ssh","tag":"s","server":"127.0.0.1","server_port":22,"udp_over_tcp":true}]}`,
			expect:  map[string]string{"outbounds.0.udp_over_tcp": "null"},
			warning: `server "s": "udp_over_tcp" dropped`},
		{name: "the short form of udp over tcp stays, the library takes it",
			config: `{"outbounds":[{"type":"shadowsocks","tag":"ss","server":"127.0.0.1","server_port":1,"method":"aes-128-gcm","password":"p","udp_over_tcp":true}]}`,
			expect: map[string]string{"outbounds.0.udp_over_tcp": "true"}},
		{name: "an empty turn relay goes without a word",
			config: `{"outbounds":[{"type":"hysteria2","tag":"hy2","server":"127.0.0.1","server_port":1,"password":"p","tls":{"enabled":true},"turn_relay":{}}]}`,
			expect: map[string]string{"outbounds.0.turn_relay": "null"}},
		{name: "hysteria auth as base64 text is the library's byte field",
			config: `{"outbounds":[{"type":"hysteria","tag":"hy","server":"127.0.0.1","server_port":1,"auth":"dG9rZW4=","up_mbps":1,"down_mbps":1,"tls":{"enabled":true}}]}`,
			expect: map[string]string{"outbounds.0.auth": `"dG9rZW4="`}},
		{name: "a remote rule set's file is where the library starts from",
			config: `{"outbounds":[{"type":"direct","tag":"d"}],"route":{"rule_set":[
				{"type":"remote","tag":"r","format":"binary","url":"http://127.0.0.1/r.srs","path":"rules/r.srs"},
				{"type":"local","tag":"l","format":"binary","path":"rules/l.srs"}]}}`,
			expect: map[string]string{"route.rule_set.0.path": "null", "route.rule_set.0.initial_path": `"/work/rules/r.srs"`,
				"route.rule_set.1.path": `"/work/rules/l.srs"`}},
		{name: "the library's own keys pass untouched",
			config: `{"outbounds":[{"type":"direct","tag":"d"}],"route":{"auto_detect_interface":true,"rules":[
				{"type":"logical","mode":"and","rules":[{"port":853},{"network":"tcp"}],"action":"hijack-dns"}]}}`,
			expect: map[string]string{"route.auto_detect_interface": "true", "route.rules.0.action": `"hijack-dns"`}},
		// The library would look up the process of every connection before routing it; a rule on the
		// process still has it look up.
		{name: "the process lookup is the service's own, the process rules the library's",
			config: `{"outbounds":[{"type":"direct","tag":"d"}],"route":{"find_process":true,"rules":[
				{"process_name":["curl"],"outbound":"d"}]}}`,
			expect: map[string]string{"route.find_process": "null", "route.rules.0.process_name": `["curl"]`}},
	}
	if !wireGuardBuilt {
		cases = append(cases, translationCase{name: "wireguard is refused, naming the server, where it is not built",
			config:  `{"outbounds":[{"type":"wireguard","tag":"wg1","server":"127.0.0.1","server_port":1}]}`,
			refusal: `server "wg1": WireGuard`})
	}
	if wireGuardBuilt {
		cases = append(cases, []translationCase{
			{name: "a wireguard server is the library's endpoint, its own peer in the peer list",
				config: `{"outbounds":[{"type":"wireguard","tag":"wg1","server":"engage.example","server_port":2408,
					"private_key":"` + testWireGuardKey + `","peer_public_key":"` + testWireGuardKey + `","reserved":"AQID",
					"local_address":["172.16.0.2","2606:4700::2/128"],"mtu":1280,"network":"tcp"},
					{"type":"selector","tag":"pick","outbounds":["wg1"]}]}`,
				expect: map[string]string{"outbounds.0.tag": `"pick"`, "endpoints.0.tag": `"wg1"`,
					"endpoints.0.address": `["172.16.0.2/32","2606:4700::2/128"]`, "endpoints.0.network": "null",
					"endpoints.0.peers": `[{"address":"engage.example","allowed_ips":["0.0.0.0/0","::/0"],"port":2408,` +
						`"public_key":"` + testWireGuardKey + `","reserved":"AQID"}]`}},
			{name: "a wireguard server's keep-alive and allowed addresses go to its own peer",
				config: `{"outbounds":[{"type":"wireguard","tag":"office","server":"127.0.0.1","server_port":51820,
					"private_key":"` + testWireGuardKey + `","peer_public_key":"` + testWireGuardKey + `",
					"local_address":["10.0.0.2/32"],"persistent_keepalive_interval":5,"allowed_ips":["10.0.0.0/8"]}]}`,
				expect: map[string]string{"endpoints.0.persistent_keepalive_interval": "null", "endpoints.0.allowed_ips": "null",
					"endpoints.0.peers.0.persistent_keepalive_interval": "5", "endpoints.0.peers.0.allowed_ips": `["10.0.0.0/8"]`}},
			{name: "a wireguard peer list keeps its peers; reserved bytes as text with commas are numbers",
				config: `{"outbounds":[{"type":"wireguard","tag":"wg1","private_key":"` + testWireGuardKey + `",
					"local_address":"10.0.0.2/24","reserved":"1, 2, 3","peers":[{"server":"127.0.0.1","server_port":51820,
					"public_key":"` + testWireGuardKey + `","allowed_ips":["10.0.0.0/24"],"persistent_keepalive_interval":25}]}]}`,
				expect: map[string]string{"endpoints.0.peers.0.reserved": `[1,2,3]`, "endpoints.0.peers.0.port": "51820",
					"endpoints.0.peers.0.allowed_ips": `["10.0.0.0/24"]`, "endpoints.0.peers.0.persistent_keepalive_interval": "25",
					"endpoints.0.address": `["10.0.0.2/24"]`}},
			{name: "wireguard reserved bytes that are not three are refused",
				config: `{"outbounds":[{"type":"wireguard","tag":"wg1","server":"127.0.0.1","server_port":1,
					"private_key":"` + testWireGuardKey + `","peer_public_key":"` + testWireGuardKey + `","reserved":"1,2"}]}`,
				refusal: `server "wg1": the reserved value`},
			{name: "a wireguard server without a peer is refused when it is the one chosen",
				config:  `{"outbounds":[{"type":"wireguard","tag":"wg1","private_key":"` + testWireGuardKey + `"}]}`,
				refusal: `server "wg1": a WireGuard server without a peer`},
			{name: "a wireguard server without a peer is left out, and the group naming it goes on without it",
				config: `{"outbounds":[{"type":"socks","tag":"s","server":"127.0.0.1","server_port":1080},
					{"type":"wireguard","tag":"wg1","private_key":"` + testWireGuardKey + `","listen_port":51821},
					{"type":"selector","tag":"pick","outbounds":["s","wg1"]}],"route":{"final":"pick"}}`,
				expect:  map[string]string{"outbounds.1.outbounds": `["s"]`, "endpoints": `[]`},
				warning: `"wg1" left out`, warned: 2},
			{name: "a wireguard server's local port is the endpoint's",
				config: `{"outbounds":[{"type":"wireguard","tag":"wg1","server":"127.0.0.1","server_port":51820,
					"private_key":"` + testWireGuardKey + `","peer_public_key":"` + testWireGuardKey + `",
					"local_address":["10.0.0.2/32"],"listen_port":51821}]}`,
				expect: map[string]string{"endpoints.0.listen_port": "51821", "endpoints.0.peers.0.listen_port": "null"}},
		}...)
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			tr, err := Translate([]byte(c.config), "/work")
			if c.refusal != "" {
				if err == nil || !strings.Contains(err.Error(), c.refusal) {
					t.Fatalf("want a refusal with %q, got %v", c.refusal, err)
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
			want := 0
			if c.warning != "" {
				want = max(c.warned, 1)
			}
			if len(tr.Warnings) != want {
				t.Errorf("want %d warnings with %q, got %q", want, c.warning, tr.Warnings)
			}
			for _, w := range tr.Warnings {
				if !strings.Contains(w, c.warning) {
					t.Errorf("warning %q lacks %q", w, c.warning)
				}
			}
			// Whatever the translation leaves must be read by the library as it reads its own files.
			if strings.Contains(c.name, "rule set") {
				return // the rule-set files do not exist; the golden test builds those
			}
			if _, err := ParseOptions(libraryContext(""), tr.Config); err != nil {
				t.Errorf("the library refuses the translation: %v", err)
			}
		})
	}
}

func TestTranslationRefusesWhatIsNotAConfiguration(t *testing.T) {
	for _, text := range []string{"", "[]", "{", `"text"`} {
		if _, err := Translate([]byte(text), ""); err == nil {
			t.Errorf("%q: want an error", text)
		}
	}
}

// namesIn answers the keys or types a message pattern of the schema check names: quoted words and
// alternations of words, less the message's own words.
func namesIn(pattern string) []string {
	var names []string
	for _, m := range regexp.MustCompile(`['"]([a-z_]+)['"]|\((?:\?:)?((?:[a-z_]+\|)+[a-z_]+)\)`).FindAllStringSubmatch(pattern, -1) {
		for _, name := range strings.Split(m[1]+m[2], "|") {
			if name != "was" && name != "were" {
				names = append(names, name)
			}
		}
	}
	return names
}

// Every departure the program's schema check lets pass is one the translation's table takes care of,
// and the table names none the check does not list: the two are kept together.
func TestTheTableHoldsEveryKnownDeviation(t *testing.T) {
	content, err := os.ReadFile("../../tools/schema/known_deviations.json")
	if err != nil {
		t.Fatal(err)
	}
	var listed []struct{ Path, Message, Reads string }
	if err := json.Unmarshal(content, &listed); err != nil {
		t.Fatal(err)
	}
	claimed := make([]bool, len(deviations))
	claim := func(path, key, kind string) bool {
		found := false
		for i, d := range deviations {
			if d.at == path && d.key == key && d.kind == kind {
				claimed[i], found = true, true
			}
		}
		return found
	}
	for _, entry := range listed {
		if entry.Path == "" {
			// An entry of the program's own reader of stored servers ("reads"): nothing of it reaches
			// the configuration.
			continue
		}
		message := regexp.MustCompile(entry.Message)
		names := namesIn(entry.Message)
		switch {
		case strings.HasPrefix(entry.Message, "^Additional properties"):
			quoted := make([]string, len(names))
			for i, name := range names {
				quoted[i] = "'" + name + "'"
			}
			verb := map[bool]string{true: "were", false: "was"}[len(names) > 1]
			if text := "Additional properties are not allowed (" + strings.Join(quoted, ", ") + " " + verb + " unexpected)"; len(names) == 0 || !message.MatchString(text) {
				t.Fatalf("%s: the keys read from %q (%v) are not what it lists", entry.Path, entry.Message, names)
			}
			for _, key := range names {
				if !claim(entry.Path, key, "") {
					t.Errorf("%s: the table has nothing for the key %q", entry.Path, key)
				}
			}
		case strings.HasPrefix(entry.Message, "^unknown type"):
			for _, kind := range names {
				if !message.MatchString(`unknown type "` + kind + `"`) {
					t.Fatalf("%s: the type %q read from %q is not what it lists", entry.Path, kind, entry.Message)
				}
				if !claim(entry.Path, "", kind) {
					t.Errorf("%s: the table has nothing for the type %q", entry.Path, kind)
				}
			}
		default:
			if !claim(entry.Path, "", "") {
				t.Errorf("%s: the table has nothing for a value of the form %q", entry.Path, entry.Message)
			}
		}
	}
	for i, d := range deviations {
		if !claimed[i] {
			t.Errorf("the table holds %+v, which the schema check does not list", d)
		}
		if (d.handling == warned || d.handling == unusable || d.handling == renamed || d.handling == structural) && d.text == "" {
			t.Errorf("%+v: without its text", d)
		}
	}
}
