// Package translate turns the configuration the program writes into the one the library takes: the
// program's own keys carried over or refused, what the library does not know dropped with a warning
// line, a server it cannot use left out with every reference to it mended, and the result read into
// the library's options.
package translate

import (
	"bytes"
	"encoding/json"
	"fmt"
	"path/filepath"
	"regexp"
	"slices"
	"sort"
	"strconv"
	"strings"
	"sync"

	"zelvin/service/jsonfast"
)

// The program writes a few keys and types that the library does not take; the table deviations says
// what becomes of each. translate carries each over to the library's own form where one exists; where
// none does, it either leaves the server out with a text naming it and the key (when going on would
// send traffic other than the user asked), or drops the key and notes one warning line for the core's
// log (when the user only loses a tweak). Flat keys are the table's; only the rewrites that reach
// beyond one key are functions.
//
// Translated keeps what the rest of the service needs of the original configuration: the rule names
// the connections view shows and the DNS server groups the program queries by tag.
type Translated struct {
	Config   map[string]any
	Warnings []string
	// LeftOut maps each server left out because the core cannot use it to why (its warning says the
	// same).
	LeftOut map[string]string
	// Statistics is the recorder's set-up, nil while recording is off.
	Statistics *StatisticsOptions
	// FindProcess asks for the process behind each connection in the connections list and the
	// statistics, which the service looks up itself (ownerFinder).
	FindProcess bool
	// RuleNames[i] is the "name" of the i-th route rule ("" when it had none).
	RuleNames []string
	// DNSAliases maps a DNS server group's tag to the member that stands in for it.
	DNSAliases map[string]string
}

// StatisticsOptions is the statistics recorder's set-up: its database, and whether it leaves out
// what names the user (the source address, the folders in a program's path).
type StatisticsOptions struct {
	Path        string
	Desensitize bool
}

type refusal struct{ text string }

func (r refusal) Error() string { return r.text }

func decodeObject(content []byte) (map[string]any, error) {
	root, err := jsonfast.Decode(content)
	if err != nil {
		decoder := json.NewDecoder(bytes.NewReader(content))
		decoder.UseNumber()
		if err := decoder.Decode(&root); err != nil {
			return nil, fmt.Errorf("decode core config: %w", err)
		}
	}
	object, ok := root.(map[string]any)
	if !ok {
		return nil, fmt.Errorf("decode core config: not a JSON object")
	}
	return object, nil
}

// ObjectAt, ListAt and TextAt read a member of a decoded object, nil or "" when it is absent or of
// another kind.
func ObjectAt(m map[string]any, key string) map[string]any {
	v, _ := m[key].(map[string]any)
	return v
}

func ListAt(m map[string]any, key string) []any {
	v, _ := m[key].([]any)
	return v
}

func TextAt(m map[string]any, key string) string {
	v, _ := m[key].(string)
	return v
}

func truthy(v any) bool {
	switch t := v.(type) {
	case bool:
		return t
	case string:
		return t != ""
	case json.Number:
		return t.String() != "0"
	case map[string]any:
		for _, inner := range t {
			if truthy(inner) {
				return true
			}
		}
	case []any:
		return len(t) > 0
	}
	return false
}

// dropNulls removes every member whose value is null: the program writes unset optional values so,
// and the library reads a missing key the same way but refuses a null for some types.
func dropNulls(v any) {
	switch t := v.(type) {
	case map[string]any:
		for k, inner := range t {
			if inner == nil {
				delete(t, k)
				continue
			}
			dropNulls(inner)
		}
	case []any:
		for _, inner := range t {
			dropNulls(inner)
		}
	}
}

type translator struct {
	out      *Translated
	workDir  string
	refusals []string
}

func (t *translator) warn(format string, args ...any) {
	t.out.Warnings = append(t.out.Warnings, fmt.Sprintf(format, args...))
}

func (t *translator) refuse(format string, args ...any) {
	t.refusals = append(t.refusals, fmt.Sprintf(format, args...))
}

// handling is what becomes of a key or a type of the program's that the library's published
// description lacks.
type handling int

const (
	// kept: the library takes it as the program writes it.
	kept handling = iota
	// dropped: it goes without a word; the user loses nothing by it.
	dropped
	// warned: it goes; a value that is set leaves a warning line naming the server.
	warned
	// unusable: a value that is set leaves the server out, an unset one goes.
	unusable
	// renamed: it becomes the key named by text; where that is set already, it goes.
	renamed
	// structural: a step of the translation beyond one key takes care of it (text names the step).
	structural
)

// deviation is one way the program's configuration departs from the library's published description,
// at the places its pattern of JSON pointers names (the form the program's schema check lists them in).
type deviation struct {
	at string
	// key is the key at those places; kind the value of their "type" instead. With neither, the value
	// at the place itself has a form the description lacks.
	key, kind string
	// only limits the key to parts of this type.
	only     string
	handling handling
	// text is the warning or the reason the server is left out (a %q names the key), the new key of a
	// rename, or the step that takes care of it.
	text string
}

const (
	atServer   = `^/outbounds/\d+$`
	atTLS      = `^/outbounds/\d+/tls$`
	atECH      = `^/outbounds/\d+/tls/ech$`
	atDNSRule  = `^/dns/rules/\d+$`
	atRoute    = `^/route$`
	atRule     = `^/route/rules/\d+$`
	atAnyRule  = `^/(route|dns)/rules/\d+(/rules/\d+)*$`
	atNullable = `^/(ntp|dns/rules/\d+/client_subnet|inbounds/\d+/(users|platform|route_exclude_address|include_package|exclude_package))$`
)

// deviations is every such departure and what the translation does with it, in the order the
// translation takes them on one part. A test holds it and the schema check's list of departures
// together. Beyond it are what the check cannot see: WireGuard servers, which the published
// description still has as outbounds and the library only as endpoints (wireGuardEndpoints); the
// rule sets' files, whose paths are the program's folder's (ruleSetFiles); and keys of other clients
// a stored server may hold, which fit drops by the library's own description.
var deviations = []deviation{
	{at: atServer, kind: "mieru", handling: structural, text: "protocol: left out while the core lacks it"},
	{at: atServer, kind: "naive", handling: structural, text: "protocol: left out while the core lacks it"},
	{at: `^/outbounds/\d+/transport$`, kind: "xhttp", handling: unusable, text: "the xhttp transport is not supported by this core"},
	{at: atServer, key: "turn_relay", handling: unusable, text: "%q is not supported by this core"},
	{at: atServer, kind: "block", handling: kept},
	{at: atServer, key: "default", only: "urltest", handling: structural, text: "urltest: the automatic selection starts from it"},
	{at: atServer, key: "udp_over_tcp", only: "ssh", handling: warned, text: "%q dropped: UDP does not pass this SSH server"},
	// The library's groups test themselves, so a group that leaves its testing to them loses nothing.
	{at: atServer, key: "skip_test", handling: dropped},
	// A socket-protection hook of mobile systems; nothing to protect here.
	{at: atServer, key: "protect_path", handling: dropped},
	{at: atServer, key: "persistent_keepalive_interval", only: "wireguard", handling: structural, text: "wireGuardEndpoints: the peer's"},
	{at: atServer, key: "allowed_ips", only: "wireguard", handling: structural, text: "wireGuardEndpoints: the peer's"},
	{at: atServer, key: "listen_port", only: "wireguard", handling: structural, text: "wireGuardEndpoints: the endpoint's own"},
	{at: atServer, key: "fake_packets", handling: warned, text: fakePackets},
	{at: atServer, key: "fake_packets_size", handling: warned, text: fakePackets},
	{at: atServer, key: "fake_packets_delay", handling: warned, text: fakePackets},
	{at: atServer, key: "fake_packets_mode", handling: warned, text: fakePackets},
	{at: atServer, key: "tls_fragment", handling: structural, text: "tlsFragment: the library's tls.fragment"},
	{at: atTLS, key: "tls_tricks", handling: warned, text: "%q dropped: SNI case mixing and handshake padding are not available"},
	{at: atECH, key: "query_server_name", handling: kept},
	{at: atECH, key: "pq_signature_schemes_enabled", handling: warned, text: "ECH %q dropped: the core sets it itself"},
	{at: atECH, key: "dynamic_record_sizing_disabled", handling: warned, text: "ECH %q dropped: the core sets it itself"},
	{at: `^/outbounds/\d+/auth$`, handling: kept},
	{at: `^/outbounds/\d+(/transport)?/headers/[^/]+$`, handling: kept},
	{at: `^/outbounds/\d+/udp_over_tcp$`, handling: kept},
	{at: `^/outbounds/\d+/fallback_delay$`, handling: structural, text: "fit: a number is milliseconds"},
	{at: `^/dns/servers/\d+$`, kind: "batch", handling: structural, text: "dns: the group's first member"},
	{at: `^/dns/servers/\d+$`, kind: "predefined", handling: structural, text: "dns: the rule action of the same meaning"},
	{at: atDNSRule, key: "strategy", handling: structural, text: "dnsRuleStrategy: the DNS section's strategy"},
	// Logical rules nest; the connections view has the names of the route's own rules already.
	{at: atAnyRule, key: "name", handling: dropped},
	{at: atRoute, key: "find_process", handling: structural, text: "processLookup: the service's own search after routing"},
	{at: atRule, key: "action", handling: kept},
	{at: atRule, handling: structural, text: "dropNulls: no action is the route action"},
	{at: atNullable, handling: structural, text: "dropNulls: a null is a missing key"},
	{at: `^/route/rule_set/\d+$`, key: "path", only: "remote", handling: renamed, text: "initial_path"},
	{at: `^/experimental$`, key: "statistics", handling: structural, text: "experimental: the service's own recorder"},
	{at: `^/experimental$`, key: "debug", handling: kept},
}

const fakePackets = `"fake_packets" dropped: no fake packets are sent before the handshake`

// deviationIndex finds the table's rules for a key or a type quickly: most keys have none.
type deviationIndex struct {
	byKey, byKind map[string][]compiledDeviation
}

type compiledDeviation struct {
	deviation
	order int
	at    *regexp.Regexp
}

var deviationRules = sync.OnceValue(func() deviationIndex {
	index := deviationIndex{byKey: map[string][]compiledDeviation{}, byKind: map[string][]compiledDeviation{}}
	for i, d := range deviations {
		c := compiledDeviation{d, i, regexp.MustCompile(d.at)}
		switch {
		case d.key != "":
			index.byKey[d.key] = append(index.byKey[d.key], c)
		case d.kind != "":
			index.byKind[d.kind] = append(index.byKind[d.kind], c)
		}
	}
	return index
})

// applyDeviations carries out the table's flat rules over the whole configuration. A server the
// core cannot use (unusable, tag → why) is left alone, and those the table finds unusable join it.
func (t *translator) applyDeviations(root map[string]any, unusableServers map[string]string) {
	w := deviationWalk{rules: deviationRules(), unusable: unusableServers}
	w.object(root, nil, "")
	t.out.Warnings = append(t.out.Warnings, w.warnings...)
}

type deviationWalk struct {
	rules    deviationIndex
	unusable map[string]string
	warnings []string
	// serverWarnings are the current server's, kept only if the server stays.
	serverWarnings []string
}

func pointer(segments []string) string {
	return "/" + strings.Join(segments, "/")
}

// matching answers the rules among candidates that hold at the object's place.
func matching(candidates []compiledDeviation, object map[string]any, segments []string) []compiledDeviation {
	var found []compiledDeviation
	for _, c := range candidates {
		if (c.only == "" || TextAt(object, "type") == c.only) && c.at.MatchString(pointer(segments)) {
			found = append(found, c)
		}
	}
	return found
}

// object applies the rules to one object and everything inside it. server is the tag of the server
// it belongs to, "" outside the servers.
func (w *deviationWalk) object(object map[string]any, segments []string, server string) {
	if len(segments) == 2 && segments[0] == "outbounds" {
		server = TextAt(object, "tag")
		if _, gone := w.unusable[server]; gone {
			return
		}
		w.serverWarnings = nil
		defer func() {
			if _, gone := w.unusable[server]; !gone {
				w.warnings = append(w.warnings, w.serverWarnings...)
			}
		}()
	}
	for _, rule := range matching(w.rules.byKind[TextAt(object, "type")], object, segments) {
		if rule.handling == unusable {
			w.unusable[server] = rule.text
			return
		}
	}
	var found []compiledDeviation
	for key := range object {
		found = append(found, matching(w.rules.byKey[key], object, segments)...)
	}
	// The table's order, whatever the order of the keys.
	sort.Slice(found, func(i, j int) bool { return found[i].order < found[j].order })
	for _, rule := range found {
		value := object[rule.key]
		switch rule.handling {
		case unusable:
			if truthy(value) {
				w.unusable[server] = w.text(rule)
				return
			}
			delete(object, rule.key)
		case warned:
			delete(object, rule.key)
			if line := fmt.Sprintf("server %q: %s", server, w.text(rule)); truthy(value) && !slices.Contains(w.serverWarnings, line) {
				w.serverWarnings = append(w.serverWarnings, line)
			}
		case dropped:
			delete(object, rule.key)
		case renamed:
			delete(object, rule.key)
			if _, set := object[rule.text]; !set {
				object[rule.text] = value
			}
		}
	}
	// Only what nests can hold more to change; in the order of the keys, for stable texts.
	var nested []string
	for key, v := range object {
		switch v.(type) {
		case map[string]any, []any:
			nested = append(nested, key)
		}
	}
	sort.Strings(nested)
	for _, key := range nested {
		inner := append(segments[:len(segments):len(segments)], key)
		switch v := object[key].(type) {
		case map[string]any:
			w.object(v, inner, server)
		case []any:
			for i, element := range v {
				if o, ok := element.(map[string]any); ok {
					w.object(o, append(inner[:len(inner):len(inner)], strconv.Itoa(i)), server)
				}
			}
		}
		if _, gone := w.unusable[server]; gone && server != "" {
			return
		}
	}
}

func (w *deviationWalk) text(rule compiledDeviation) string {
	if strings.Contains(rule.text, "%q") {
		return fmt.Sprintf(rule.text, rule.key)
	}
	return rule.text
}

// Translate turns the program's configuration into one the library takes. workDir is the folder
// relative rule-set paths are read from.
func Translate(content []byte, workDir string) (*Translated, error) {
	return TranslateChecked(content, workDir, true)
}

// TranslateChecked translates; with check each server is first read by the library's own parser,
// so one it cannot read is left out like any other unusable one. Without, the start reads the whole
// configuration once and translates again with the check only when that fails.
func TranslateChecked(content []byte, workDir string, check bool) (*Translated, error) {
	root, err := decodeObject(content)
	if err != nil {
		return nil, err
	}
	t := &translator{out: &Translated{Config: root, DNSAliases: map[string]string{}}, workDir: workDir}
	dropNulls(root)
	t.experimental(ObjectAt(root, "experimental"))
	t.dns(ObjectAt(root, "dns"), root)
	// The names go with the table below; the connections view still shows them.
	for _, r := range ListAt(ObjectAt(root, "route"), "rules") {
		t.out.RuleNames = append(t.out.RuleNames, TextAt(asObject(r), "name"))
	}
	s, err := librarySchema()
	if err != nil {
		return nil, fmt.Errorf("describe the core's options: %w", err)
	}
	unusable := map[string]string{}
	for _, o := range ListAt(root, "outbounds") {
		if outbound, ok := o.(map[string]any); ok {
			if why := t.protocol(outbound, s); why != "" {
				unusable[TextAt(outbound, "tag")] = why
			}
		}
	}
	t.applyDeviations(root, unusable)
	for _, o := range ListAt(root, "outbounds") {
		if outbound, ok := o.(map[string]any); ok {
			if _, gone := unusable[TextAt(outbound, "tag")]; !gone {
				t.urltest(outbound)
				t.tlsFragment(outbound)
			}
		}
	}
	t.wireGuardEndpoints(root, unusable)
	t.ruleSetFiles(ObjectAt(root, "route"))
	t.ruleSetHTTPClients(root)
	t.processLookup(ObjectAt(root, "route"))
	if len(t.refusals) > 0 {
		return nil, refusal{strings.Join(t.refusals, "; ")}
	}
	sound := t.fit(s, root)
	if check {
		for tag, why := range t.unreadable(root, unusable) {
			unusable[tag] = why
		}
	}
	warnings, leftOut, err := leaveOut(s, root, unusable, sound && len(unusable) == 0)
	t.out.Warnings = append(t.out.Warnings, warnings...)
	t.out.LeftOut = leftOut
	if err != nil {
		return nil, err
	}
	return t.out, nil
}

// processLookup takes "find_process" for the service's own search: left to the library, it would look
// up the process of every connection before routing it. The library still does so wherever a rule
// of the route, of the DNS or of a rule set matches on the process.
func (t *translator) processLookup(route map[string]any) {
	if v, ok := route["find_process"]; ok {
		t.out.FindProcess = truthy(v)
		delete(route, "find_process")
	}
}

func (t *translator) experimental(experimental map[string]any) {
	if experimental == nil {
		return
	}
	// The statistics database is the service's own recorder, not the library's.
	if statistics := ObjectAt(experimental, "statistics"); statistics != nil {
		if truthy(statistics["enabled"]) {
			t.out.Statistics = &StatisticsOptions{Path: TextAt(statistics, "path"),
				Desensitize: truthy(statistics["data_desensitize"])}
			if t.out.Statistics.Path == "" {
				t.out.Statistics.Path = "db.db"
			}
		}
		delete(experimental, "statistics")
	}
}

// dns replaces server groups ("batch") by their first member and fixed answers ("predefined") by the
// rule action of the same meaning.
func (t *translator) dns(dns map[string]any, root map[string]any) {
	if dns == nil {
		return
	}
	predefined := map[string]map[string]any{}
	var servers []any
	for _, s := range ListAt(dns, "servers") {
		server, ok := s.(map[string]any)
		if !ok {
			servers = append(servers, s)
			continue
		}
		tag := TextAt(server, "tag")
		switch TextAt(server, "type") {
		case "batch":
			members := ListAt(server, "servers")
			first, _ := firstText(members)
			if first == "" {
				t.refuse("dns server %q: a server group without members", tag)
				continue
			}
			t.out.DNSAliases[tag] = first
			if len(members) > 1 {
				t.warn("dns server %q: queries go to its first member %q only, not to the whole group", tag, first)
			}
			continue
		case "predefined":
			action := map[string]any{"action": "predefined"}
			for _, key := range []string{"rcode", "answer", "ns", "extra"} {
				if v, ok := server[key]; ok {
					action[key] = v
				}
			}
			predefined[tag] = action
			continue
		}
		servers = append(servers, server)
	}
	// A group's member may itself name a group.
	for tag, member := range t.out.DNSAliases {
		for seen := 0; seen < len(t.out.DNSAliases); seen++ {
			next, ok := t.out.DNSAliases[member]
			if !ok {
				break
			}
			member = next
		}
		t.out.DNSAliases[tag] = member
	}
	if servers != nil {
		dns["servers"] = servers
	}
	resolve := func(tag string) string {
		if alias, ok := t.out.DNSAliases[tag]; ok {
			return alias
		}
		return tag
	}
	if final := TextAt(dns, "final"); final != "" {
		if _, ok := predefined[final]; ok {
			t.refuse("dns.final %q: a fixed-answer server cannot answer every query", final)
		}
		dns["final"] = resolve(final)
	}
	for _, s := range servers {
		if server, ok := s.(map[string]any); ok {
			t.domainResolver(server, resolve, TextAt(server, "tag"))
		}
	}
	if rules := ListAt(dns, "rules"); rules != nil {
		kept := make([]any, 0, len(rules))
		for _, r := range rules {
			if rule, ok := r.(map[string]any); ok {
				t.dnsRule(rule, resolve, predefined)
				if !t.dnsRuleStrategy(dns, rule) {
					continue
				}
			}
			kept = append(kept, r)
		}
		dns["rules"] = kept
	}
	for _, o := range ListAt(root, "outbounds") {
		if outbound, ok := o.(map[string]any); ok {
			t.domainResolver(outbound, resolve, "")
		}
	}
	for _, i := range ListAt(root, "inbounds") {
		if inbound, ok := i.(map[string]any); ok {
			t.domainResolver(inbound, resolve, "")
		}
	}
	if route := ObjectAt(root, "route"); route != nil {
		if resolver, ok := route["default_domain_resolver"].(map[string]any); ok {
			resolver["server"] = resolve(TextAt(resolver, "server"))
		} else if name, ok := route["default_domain_resolver"].(string); ok {
			route["default_domain_resolver"] = resolve(name)
		}
	}
}

// DNSServers translates servers asked for apart from a configuration as those of a configuration
// are: the servers as the library takes them, and for each server group the member that stands in
// for it.
func DNSServers(servers []any) ([]any, map[string]string, error) {
	dns := map[string]any{"servers": servers}
	root := map[string]any{"dns": dns}
	t := &translator{out: &Translated{Config: root, DNSAliases: map[string]string{}}}
	dropNulls(root)
	t.dns(dns, root)
	if len(t.refusals) > 0 {
		return nil, nil, fmt.Errorf("%s", t.refusals[0])
	}
	return ListAt(dns, "servers"), t.out.DNSAliases, nil
}

func firstText(list []any) (string, bool) {
	for _, v := range list {
		if s, ok := v.(string); ok && s != "" {
			return s, true
		}
	}
	return "", false
}

// domainResolver points a "domain_resolver" at the group's stand-in member; a server whose resolver
// would be itself resolves nothing (its address is fixed or the system's), so the key goes.
func (t *translator) domainResolver(owner map[string]any, resolve func(string) string, ownTag string) {
	switch resolver := owner["domain_resolver"].(type) {
	case map[string]any:
		target := resolve(TextAt(resolver, "server"))
		if ownTag != "" && target == ownTag {
			delete(owner, "domain_resolver")
			return
		}
		resolver["server"] = target
	case string:
		target := resolve(resolver)
		if ownTag != "" && target == ownTag {
			delete(owner, "domain_resolver")
			return
		}
		owner["domain_resolver"] = target
	}
}

func (t *translator) dnsRule(rule map[string]any, resolve func(string) string, predefined map[string]map[string]any) {
	server := TextAt(rule, "server")
	if server == "" {
		return
	}
	if action, ok := predefined[server]; ok {
		delete(rule, "server")
		// Route options mean nothing to a fixed answer.
		for _, key := range []string{"disable_cache", "rewrite_ttl", "client_subnet", "strategy"} {
			delete(rule, key)
		}
		for k, v := range action {
			rule[k] = v
		}
		return
	}
	rule["server"] = resolve(server)
}

// dnsRouteOptionKeys are the keys of a DNS rule that only set options and match nothing.
var dnsRouteOptionKeys = map[string]bool{"action": true, "rewrite_ttl": true, "strategy": true,
	"disable_cache": true, "client_subnet": true, "name": true}

// dnsRuleStrategy moves the address strategy of a rule that matches every query to the DNS section,
// where the library takes it; on a rule with conditions it has no form and is dropped with a warning.
// It answers false when nothing is left of the rule.
func (t *translator) dnsRuleStrategy(dns map[string]any, rule map[string]any) bool {
	strategy, ok := rule["strategy"]
	if !ok || TextAt(rule, "action") != "route-options" {
		return true
	}
	delete(rule, "strategy")
	catchAll := true
	for key := range rule {
		if !dnsRouteOptionKeys[key] {
			catchAll = false
		}
	}
	if catchAll {
		if _, set := dns["strategy"]; !set {
			dns["strategy"] = strategy
		}
	} else {
		t.warn("dns rule: \"strategy\" %v dropped: the core takes it for all queries only", strategy)
	}
	// A route-options rule must still set something.
	for _, key := range []string{"rewrite_ttl", "disable_cache", "client_subnet"} {
		if _, set := rule[key]; set {
			return true
		}
	}
	return false
}

// protocol answers why the core cannot use the server's protocol at all, "" when it can.
func (t *translator) protocol(o map[string]any, s *optionSchema) string {
	kind := TextAt(o, "type")
	if kind == "wireguard" {
		// The library's WireGuard is an endpoint; its outbound of the same name only refuses.
		if !wireGuardBuilt {
			return "WireGuard is not supported by this core"
		}
	} else if !s.outboundTypes[kind] {
		return fmt.Sprintf("the %s protocol is not supported by this core", kind)
	}
	return ""
}

// urltest starts the automatic selection from the server it chose last: the library's starts from
// its first member until the first test is done.
func (t *translator) urltest(o map[string]any) {
	if TextAt(o, "type") != "urltest" {
		return
	}
	preferred := TextAt(o, "default")
	delete(o, "default")
	if preferred == "" {
		return
	}
	members := ListAt(o, "outbounds")
	for i, m := range members {
		if m == preferred && i > 0 {
			reordered := append([]any{preferred}, members[:i]...)
			o["outbounds"] = append(reordered, members[i+1:]...)
			break
		}
	}
}

// tlsFragment turns the program's fragment section beside "tls" into the library's switch inside it.
func (t *translator) tlsFragment(o map[string]any) {
	fragment := ObjectAt(o, "tls_fragment")
	delete(o, "tls_fragment")
	if fragment == nil || !truthy(fragment["enabled"]) {
		return
	}
	tag := TextAt(o, "tag")
	tls := ObjectAt(o, "tls")
	if tls == nil || !truthy(tls["enabled"]) {
		t.warn("server %q: \"tls_fragment\" dropped: the server speaks no TLS", tag)
		return
	}
	tls["fragment"] = true
	if TextAt(fragment, "size") != "" || TextAt(fragment, "sleep") != "" {
		t.warn("server %q: \"tls_fragment\" size and sleep are chosen by the core", tag)
	}
}

var ruleSetFileKeys = map[string]string{"local": "path", "remote": "initial_path"}

// ruleSetFiles puts the rule sets' files below the work folder: local sets ship in the asset folder
// and remote ones are kept there, while the service runs in the profile folder.
func (t *translator) ruleSetFiles(route map[string]any) {
	if t.workDir == "" {
		return
	}
	for _, r := range ListAt(route, "rule_set") {
		ruleSet := asObject(r)
		key := ruleSetFileKeys[TextAt(ruleSet, "type")]
		if path := TextAt(ruleSet, key); key != "" && path != "" && !filepath.IsAbs(path) {
			ruleSet[key] = filepath.Join(t.workDir, path)
		}
	}
}

// sortedKeys is for stable texts in messages and tests.
func sortedKeys[V any](m map[string]V) []string {
	keys := make([]string, 0, len(m))
	for k := range m {
		keys = append(keys, k)
	}
	sort.Strings(keys)
	return keys
}
