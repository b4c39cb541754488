package main

import (
	"bytes"
	"encoding/json"
	"fmt"
	"path/filepath"
	"sort"
	"strings"
)

// The program writes a few keys and types that the library does not take. translate carries each over
// to the library's own form where one exists; where none does, it either refuses the configuration
// with a text naming the server and key (when going on would send traffic other than the user asked),
// or drops the key and notes one warning line for the core's log (when the user only loses a tweak).
//
// translated keeps what the rest of the service needs of the original configuration: the rule names
// the connections view shows and the DNS server groups the program queries by tag.
type translated struct {
	config   map[string]any
	warnings []string
	// statistics is the recorder's set-up, nil while recording is off.
	statistics *statisticsOptions
	// ruleNames[i] is the "name" of the i-th route rule ("" when it had none).
	ruleNames []string
	// dnsAliases maps a DNS server group's tag to the member that stands in for it.
	dnsAliases map[string]string
}

type refusal struct{ text string }

func (r refusal) Error() string { return r.text }

func decodeObject(content []byte) (map[string]any, error) {
	decoder := json.NewDecoder(bytes.NewReader(content))
	decoder.UseNumber()
	var root any
	if err := decoder.Decode(&root); err != nil {
		return nil, fmt.Errorf("decode core config: %w", err)
	}
	object, ok := root.(map[string]any)
	if !ok {
		return nil, fmt.Errorf("decode core config: not a JSON object")
	}
	return object, nil
}

func objectAt(m map[string]any, key string) map[string]any {
	v, _ := m[key].(map[string]any)
	return v
}

func listAt(m map[string]any, key string) []any {
	v, _ := m[key].([]any)
	return v
}

func textAt(m map[string]any, key string) string {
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
	out      *translated
	workDir  string
	refusals []string
}

func (t *translator) warn(format string, args ...any) {
	t.out.warnings = append(t.out.warnings, fmt.Sprintf(format, args...))
}

func (t *translator) refuse(format string, args ...any) {
	t.refusals = append(t.refusals, fmt.Sprintf(format, args...))
}

// translate turns the program's configuration into one the library takes. workDir is the folder
// relative rule-set paths are read from.
func translate(content []byte, workDir string) (*translated, error) {
	root, err := decodeObject(content)
	if err != nil {
		return nil, err
	}
	t := &translator{out: &translated{config: root, dnsAliases: map[string]string{}}, workDir: workDir}
	dropNulls(root)
	t.experimental(objectAt(root, "experimental"))
	t.dns(objectAt(root, "dns"), root)
	s, err := librarySchema()
	if err != nil {
		return nil, fmt.Errorf("describe the core's options: %w", err)
	}
	unusable := map[string]string{}
	for _, o := range listAt(root, "outbounds") {
		if outbound, ok := o.(map[string]any); ok {
			if why := t.outbound(outbound, s); why != "" {
				unusable[textAt(outbound, "tag")] = why
			}
		}
	}
	t.wireGuardEndpoints(root)
	t.route(objectAt(root, "route"))
	if len(t.refusals) > 0 {
		return nil, refusal{strings.Join(t.refusals, "; ")}
	}
	t.fit(s, root)
	for tag, why := range t.unreadable(root, unusable) {
		unusable[tag] = why
	}
	warnings, err := leaveOut(s, root, unusable)
	t.out.warnings = append(t.out.warnings, warnings...)
	if err != nil {
		return nil, err
	}
	return t.out, nil
}

func (t *translator) experimental(experimental map[string]any) {
	if experimental == nil {
		return
	}
	// The statistics database is the service's own recorder, not the library's.
	if statistics := objectAt(experimental, "statistics"); statistics != nil {
		if truthy(statistics["enabled"]) {
			t.out.statistics = &statisticsOptions{path: textAt(statistics, "path"),
				desensitize: truthy(statistics["data_desensitize"])}
			if t.out.statistics.path == "" {
				t.out.statistics.path = "db.db"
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
	for _, s := range listAt(dns, "servers") {
		server, ok := s.(map[string]any)
		if !ok {
			servers = append(servers, s)
			continue
		}
		tag := textAt(server, "tag")
		switch textAt(server, "type") {
		case "batch":
			members := listAt(server, "servers")
			first, _ := firstText(members)
			if first == "" {
				t.refuse("dns server %q: a server group without members", tag)
				continue
			}
			t.out.dnsAliases[tag] = first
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
	for tag, member := range t.out.dnsAliases {
		for seen := 0; seen < len(t.out.dnsAliases); seen++ {
			next, ok := t.out.dnsAliases[member]
			if !ok {
				break
			}
			member = next
		}
		t.out.dnsAliases[tag] = member
	}
	if servers != nil {
		dns["servers"] = servers
	}
	resolve := func(tag string) string {
		if alias, ok := t.out.dnsAliases[tag]; ok {
			return alias
		}
		return tag
	}
	if final := textAt(dns, "final"); final != "" {
		if _, ok := predefined[final]; ok {
			t.refuse("dns.final %q: a fixed-answer server cannot answer every query", final)
		}
		dns["final"] = resolve(final)
	}
	for _, s := range servers {
		if server, ok := s.(map[string]any); ok {
			t.domainResolver(server, resolve, textAt(server, "tag"))
		}
	}
	if rules := listAt(dns, "rules"); rules != nil {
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
	for _, o := range listAt(root, "outbounds") {
		if outbound, ok := o.(map[string]any); ok {
			t.domainResolver(outbound, resolve, "")
		}
	}
	for _, i := range listAt(root, "inbounds") {
		if inbound, ok := i.(map[string]any); ok {
			t.domainResolver(inbound, resolve, "")
		}
	}
	if route := objectAt(root, "route"); route != nil {
		if resolver, ok := route["default_domain_resolver"].(map[string]any); ok {
			resolver["server"] = resolve(textAt(resolver, "server"))
		} else if name, ok := route["default_domain_resolver"].(string); ok {
			route["default_domain_resolver"] = resolve(name)
		}
	}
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
		target := resolve(textAt(resolver, "server"))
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
	delete(rule, "name")
	for _, r := range listAt(rule, "rules") {
		if inner, ok := r.(map[string]any); ok {
			delete(inner, "name")
		}
	}
	server := textAt(rule, "server")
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
	if !ok || textAt(rule, "action") != "route-options" {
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

// outbound carries a server's own keys over. It answers why the core cannot use the server, "" when
// it can.
func (t *translator) outbound(o map[string]any, s *optionSchema) string {
	tag := textAt(o, "tag")
	kind := textAt(o, "type")
	if kind == "wireguard" {
		// The library's WireGuard is an endpoint; its outbound of the same name only refuses.
		if !wireGuardBuilt {
			return "WireGuard is not supported by this core"
		}
	} else if !s.outboundTypes[kind] {
		return fmt.Sprintf("the %s protocol is not supported by this core", kind)
	}
	if transport := objectAt(o, "transport"); transport != nil && textAt(transport, "type") == "xhttp" {
		return "the xhttp transport is not supported by this core"
	}
	if relay, ok := o["turn_relay"]; ok {
		if truthy(relay) {
			return "\"turn_relay\" is not supported by this core"
		}
		delete(o, "turn_relay")
	}
	switch kind {
	case "urltest":
		t.urltest(o, tag)
	case "ssh":
		if v, ok := o["udp_over_tcp"]; ok {
			if truthy(v) {
				t.warn("server %q: \"udp_over_tcp\" dropped: UDP does not pass this SSH server", tag)
			}
			delete(o, "udp_over_tcp")
		}
	}
	// Groups whose testing the program leaves to the automatic selection: the library's groups test
	// themselves, so nothing is lost.
	delete(o, "skip_test")
	if _, ok := o["protect_path"]; ok {
		// A socket-protection hook of mobile systems; nothing to protect here.
		delete(o, "protect_path")
	}
	fake := false
	for _, key := range []string{"fake_packets", "fake_packets_size", "fake_packets_delay", "fake_packets_mode"} {
		if v, ok := o[key]; ok {
			fake = fake || truthy(v)
			delete(o, key)
		}
	}
	if fake {
		t.warn("server %q: \"fake_packets\" dropped: no fake packets are sent before the handshake", tag)
	}
	t.tls(o, tag)
	return ""
}

func (t *translator) urltest(o map[string]any, tag string) {
	preferred := textAt(o, "default")
	delete(o, "default")
	if preferred == "" {
		return
	}
	// The library's automatic selection starts from its first member until the first test is done.
	members := listAt(o, "outbounds")
	for i, m := range members {
		if m == preferred && i > 0 {
			reordered := append([]any{preferred}, members[:i]...)
			o["outbounds"] = append(reordered, members[i+1:]...)
			break
		}
	}
}

func (t *translator) tls(o map[string]any, tag string) {
	fragment := objectAt(o, "tls_fragment")
	delete(o, "tls_fragment")
	tls := objectAt(o, "tls")
	if fragment != nil && truthy(fragment["enabled"]) {
		if tls == nil || !truthy(tls["enabled"]) {
			t.warn("server %q: \"tls_fragment\" dropped: the server speaks no TLS", tag)
		} else {
			tls["fragment"] = true
			if textAt(fragment, "size") != "" || textAt(fragment, "sleep") != "" {
				t.warn("server %q: \"tls_fragment\" size and sleep are chosen by the core", tag)
			}
		}
	}
	if tls == nil {
		return
	}
	if tricks, ok := tls["tls_tricks"]; ok {
		if truthy(tricks) {
			t.warn("server %q: \"tls_tricks\" dropped: SNI case mixing and handshake padding are not available", tag)
		}
		delete(tls, "tls_tricks")
	}
	if ech := objectAt(tls, "ech"); ech != nil {
		for _, key := range []string{"pq_signature_schemes_enabled", "dynamic_record_sizing_disabled"} {
			if v, ok := ech[key]; ok {
				if truthy(v) {
					t.warn("server %q: ECH \"%s\" dropped: the core sets it itself", tag, key)
				}
				delete(ech, key)
			}
		}
	}
}

func (t *translator) route(route map[string]any) {
	if route == nil {
		return
	}
	for _, r := range listAt(route, "rules") {
		rule, ok := r.(map[string]any)
		if !ok {
			t.out.ruleNames = append(t.out.ruleNames, "")
			continue
		}
		t.out.ruleNames = append(t.out.ruleNames, textAt(rule, "name"))
		stripRuleNames(rule)
	}
	for _, r := range listAt(route, "rule_set") {
		ruleSet, ok := r.(map[string]any)
		if !ok {
			continue
		}
		if textAt(ruleSet, "type") == "local" {
			// Local rule sets ship in the asset folder; the service runs in the profile folder.
			if path := textAt(ruleSet, "path"); path != "" && !filepath.IsAbs(path) && t.workDir != "" {
				ruleSet["path"] = filepath.Join(t.workDir, path)
			}
			continue
		}
		if textAt(ruleSet, "type") != "remote" {
			continue
		}
		// The program names the file it keeps a downloaded copy in; the library starts from it when its
		// cache holds none.
		if path := textAt(ruleSet, "path"); path != "" {
			delete(ruleSet, "path")
			if !filepath.IsAbs(path) && t.workDir != "" {
				path = filepath.Join(t.workDir, path)
			}
			if _, ok := ruleSet["initial_path"]; !ok {
				ruleSet["initial_path"] = path
			}
		}
	}
}

func stripRuleNames(rule map[string]any) {
	delete(rule, "name")
	for _, r := range listAt(rule, "rules") {
		if inner, ok := r.(map[string]any); ok {
			stripRuleNames(inner)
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
