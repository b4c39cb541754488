package translate

import (
	"encoding/json"
	"math"
	"reflect"
	"slices"
	"strconv"
	"strings"
	"sync"

	"github.com/sagernet/sing-box/option"

	"zelvin/service/optionschema"
)

// optionSchema is the library's own description of the options it reads, generated from its option
// types and registries when the service is built (optionschema); a library upgrade brings its new keys
// and protocols along without an edit here.
type optionSchema struct {
	*optionschema.Schema
	// outboundTypes are the server types the library offers; it leaves out those it keeps registered
	// only to name them in a refusal.
	outboundTypes map[string]bool
}

var librarySchema = sync.OnceValues(func() (*optionSchema, error) {
	compiled, err := optionschema.Load(parseContext())
	if err != nil {
		return nil, err
	}
	s := &optionSchema{Schema: compiled, outboundTypes: map[string]bool{}}
	for _, kind := range compiled.OutboundTypes {
		s.outboundTypes[kind] = true
	}
	return s, nil
})

func (s *optionSchema) node(i int32) *optionschema.Node {
	if i == optionschema.None {
		return nil
	}
	return &s.Nodes[i]
}

// branches are the alternatives a node offers, any or one of them.
func branches(n *optionschema.Node) []int32 {
	if len(n.OneOf) == 0 {
		return n.AnyOf
	}
	if len(n.AnyOf) == 0 {
		return n.OneOf
	}
	return append(slices.Clone(n.AnyOf), n.OneOf...)
}

// place is the part of a configuration a value belongs to, as a user knows it: a server, an inbound, a
// DNS server by its tag; or a section ("route") for what has no tag.
type place struct{ label, tag string }

func (p place) String() string {
	if p.tag == "" {
		return p.label
	}
	return p.label + " " + strconv.Quote(p.tag)
}

// tagSite is one place that names another part of the configuration by its tag.
type tagSite struct {
	kind  string // "outbound", "dns_server", …
	owner place  // the part holding the reference
	key   string // where inside it
	list  bool   // one member of a list of tags
}

// fitWalk walks a configuration beside the library's schema. It drops the keys the library does not
// know (noting them per owner), turns numbers written in any JSON form into the integers and
// durations the library reads, and asks visit about every tag reference. visit answers the tag to
// write, or false to drop the reference.
type fitWalk struct {
	s       *optionSchema
	dropped map[place][]string // owner → keys, in the order met
	owners  []place
	visit   func(site tagSite, tag string) (string, bool)
	// views remembers the shape of the objects met, by schema node and the constants that choose a
	// branch: a profile's thousands of servers are of a few kinds.
	views        map[viewKey]viewResult
	constantKeys map[int32][]string
}

type viewKey struct {
	node      int32
	constants string
}

type viewResult struct {
	shape objectShape
	ok    bool
}

func (w *fitWalk) drop(owner place, key string) {
	if _, ok := w.dropped[owner]; !ok {
		w.owners = append(w.owners, owner)
	}
	w.dropped[owner] = append(w.dropped[owner], key)
}

// ownerLabels name the parts of a configuration a user knows by their tag.
var ownerLabels = map[string]string{"outbounds": "server", "endpoints": "server", "inbounds": "inbound",
	"servers": "dns server", "rule_set": "rule set"}

func joinKey(prefix, key string) string {
	if prefix == "" {
		return key
	}
	return prefix + "." + key
}

// walk answers the value to keep in place of v, or false to drop it. owner names the part v belongs
// to and key is v's place inside it.
func (w *fitWalk) walk(v any, index int32, owner place, key string) (any, bool) {
	node := w.s.node(index)
	if node == nil {
		return v, true
	}
	if node.TagRef != "" && w.visit != nil {
		if tag, ok := v.(string); ok {
			return w.visit(tagSite{kind: node.TagRef, owner: owner, key: key}, tag)
		}
	}
	if object, ok := v.(map[string]any); ok {
		if view, ok := w.objectView(object, index); ok {
			w.walkObject(object, view, owner, key)
		}
		return v, true
	}
	if alternatives := branches(node); len(alternatives) > 0 {
		return w.walkUnion(v, alternatives, owner, key)
	}
	switch value := v.(type) {
	case []any:
		listed := w.s.node(node.Items)
		if listed == nil {
			return v, true
		}
		kept := value[:0]
		for i, element := range value {
			elementOwner, elementKey := owner, key
			if object, ok := element.(map[string]any); ok {
				if label, ok := ownerLabels[lastKey(key)]; ok && TextAt(object, "tag") != "" {
					elementOwner, elementKey = place{label, TextAt(object, "tag")}, ""
				} else {
					elementKey = key + "[" + strconv.Itoa(i) + "]"
				}
			}
			if listed.TagRef != "" && w.visit != nil {
				if tag, ok := element.(string); ok {
					if tag, keep := w.visit(tagSite{kind: listed.TagRef, owner: owner, key: key, list: true}, tag); keep {
						kept = append(kept, tag)
					}
					continue
				}
			}
			if element, keep := w.walk(element, node.Items, elementOwner, elementKey); keep {
				kept = append(kept, element)
			}
		}
		return kept, true
	case json.Number:
		return normalNumber(value, node), true
	}
	return v, true
}

func lastKey(key string) string {
	if i := strings.LastIndexByte(key, '.'); i >= 0 {
		return key[i+1:]
	}
	return key
}

// objectShape is what a schema says of one object: its keys and whether others are refused.
type objectShape struct {
	// node lists the keys of a plain object; merged those of parts or branches taken together, where
	// None means a key to keep without looking deeper.
	node   *optionschema.Node
	merged map[string]int32
	extra  int32 // the node of every other key, when they are all alike
	strict bool
}

// property answers the node of a key the shape knows.
func (sh objectShape) property(s *optionSchema, key string) (int32, bool) {
	if sh.merged != nil {
		i, ok := sh.merged[key]
		return i, ok
	}
	if sh.node == nil {
		return optionschema.None, false
	}
	i := s.Property(sh.node, key)
	return i, i != optionschema.None
}

// keys lists every key the shape knows.
func (sh objectShape) keys() []string {
	if sh.merged != nil {
		return sortedKeys(sh.merged)
	}
	if sh.node == nil {
		return nil
	}
	keys := make([]string, len(sh.node.Properties))
	for i, p := range sh.node.Properties {
		keys[i] = p.Key
	}
	return keys
}

func (sh objectShape) into(merged map[string]int32, s *optionSchema) {
	if sh.merged != nil {
		for k, i := range sh.merged {
			merged[k] = i
		}
		return
	}
	if sh.node != nil {
		for _, p := range sh.node.Properties {
			merged[p.Key] = p.Node
		}
	}
}

// objectView flattens the schema of an object value: the parts of an allOf merge, and of a union the
// branch the value belongs to counts. Objects are told apart by the constants their branches give a
// key ("type", "action"); a value without that key is of the first branch, the library's default.
// Where several branches still fit, the value may hold any key one of them knows.
func (w *fitWalk) objectView(v map[string]any, index int32) (objectShape, bool) {
	if w.views == nil {
		w.views = map[viewKey]viewResult{}
		w.constantKeys = map[int32][]string{}
	}
	key := viewKey{node: index, constants: w.constantsOf(v, index)}
	if found, ok := w.views[key]; ok {
		return found.shape, found.ok
	}
	shape, ok := w.makeView(v, index)
	w.views[key] = viewResult{shape, ok}
	return shape, ok
}

// constantsOf writes down the values v gives the keys whose constants choose among the node's
// branches: two objects alike in those have the same view.
func (w *fitWalk) constantsOf(v map[string]any, index int32) string {
	keys, ok := w.constantKeys[index]
	if !ok {
		set := map[string]bool{}
		w.collectConstantKeys(index, set, map[int32]bool{})
		keys = sortedKeys(set)
		w.constantKeys[index] = keys
	}
	if len(keys) == 0 {
		return ""
	}
	var b strings.Builder
	for _, k := range keys {
		b.WriteString(k)
		if given, present := v[k]; present {
			b.WriteByte('=')
			b.WriteString(asJSONText(given))
		}
		b.WriteByte(0)
	}
	return b.String()
}

func (w *fitWalk) collectConstantKeys(index int32, into map[string]bool, seen map[int32]bool) {
	node := w.s.node(index)
	if node == nil || seen[index] {
		return
	}
	seen[index] = true
	for _, part := range node.AllOf {
		w.collectConstantKeys(part, into, seen)
	}
	for _, b := range branches(node) {
		branch := w.s.node(b)
		if branch == nil {
			continue
		}
		for _, part := range append([]*optionschema.Node{branch}, w.parts(branch)...) {
			for _, p := range part.Properties {
				if property := w.s.node(p.Node); property != nil && (property.Const != "" || (p.Key == "type" && property.Enum != nil)) {
					into[p.Key] = true
				}
			}
		}
		w.collectConstantKeys(b, into, seen)
	}
}

func (w *fitWalk) parts(n *optionschema.Node) []*optionschema.Node {
	var parts []*optionschema.Node
	for _, p := range n.AllOf {
		if part := w.s.node(p); part != nil {
			parts = append(parts, part)
		}
	}
	return parts
}

func (w *fitWalk) makeView(v map[string]any, index int32) (objectShape, bool) {
	node := w.s.node(index)
	if node == nil {
		return objectShape{}, false
	}
	if len(node.AllOf) > 0 {
		merged := objectShape{merged: map[string]int32{}, extra: optionschema.None, strict: node.Unevaluated}
		for _, part := range node.AllOf {
			view, ok := w.objectView(v, part)
			if !ok {
				return objectShape{}, false
			}
			view.into(merged.merged, w.s)
			merged.strict = merged.strict || view.strict
		}
		return merged, true
	}
	if alternatives := branches(node); len(alternatives) > 0 {
		var exact, defaults, loose []objectShape
		for _, b := range alternatives {
			branch := w.s.node(b)
			if branch == nil || !w.mayBeObject(branch) {
				continue
			}
			match := w.constantsMatch(v, branch)
			if match == matchNone {
				continue
			}
			view, ok := w.objectView(v, b)
			if !ok {
				continue
			}
			switch match {
			case matchExact:
				exact = append(exact, view)
			case matchDefault:
				defaults = append(defaults, view)
			case matchNoConstants:
				loose = append(loose, view)
			}
		}
		switch {
		case len(exact) == 1:
			return exact[0], true
		case len(exact) == 0 && len(loose) == 0 && len(defaults) > 0:
			return defaults[0], true
		}
		fitting := append(append(exact, defaults...), loose...)
		if len(fitting) <= 1 {
			return append(fitting, objectShape{extra: optionschema.None})[0], len(fitting) == 1
		}
		merged := objectShape{merged: map[string]int32{}, extra: optionschema.None, strict: true}
		for _, view := range fitting {
			merged.strict = merged.strict && view.strict && view.extra == optionschema.None
			for _, k := range view.keys() {
				// Which branch a key belongs to is open: keep it, but look no deeper.
				merged.merged[k] = optionschema.None
			}
		}
		return merged, true
	}
	if node.Type != "object" && !node.HasProperties {
		return objectShape{}, false
	}
	return objectShape{node: node, extra: node.Extra, strict: node.Closed || node.Unevaluated}, true
}

// mayBeObject tells whether a branch describes objects at all.
func (w *fitWalk) mayBeObject(branch *optionschema.Node) bool {
	if branch.Type == "object" || branch.HasProperties || len(branch.AllOf) > 0 {
		return true
	}
	for _, b := range branches(branch) {
		if inner := w.s.node(b); inner != nil && w.mayBeObject(inner) {
			return true
		}
	}
	return false
}

type constantMatch int

const (
	matchNone constantMatch = iota
	matchExact
	matchDefault
	matchNoConstants
)

// constantsMatch compares the constants a branch sets on keys with the value's: every one given must
// be the value's; a branch whose constant keys the value lacks (and does not require) is a default.
func (w *fitWalk) constantsMatch(v map[string]any, branch *optionschema.Node) constantMatch {
	result := matchNoConstants
	for _, part := range append([]*optionschema.Node{branch}, w.parts(branch)...) {
		for _, p := range part.Properties {
			property := w.s.node(p.Node)
			if property == nil {
				continue
			}
			var allowed []string
			if property.Const != "" {
				allowed = []string{property.Const}
			} else if p.Key == "type" && property.Enum != nil {
				allowed = property.Enum
			} else {
				continue
			}
			given, present := v[p.Key]
			if !present {
				if slices.Contains(part.Required, p.Key) {
					return matchNone
				}
				if result == matchNoConstants {
					result = matchDefault
				}
				continue
			}
			if !slices.Contains(allowed, asJSONText(given)) {
				return matchNone
			}
			result = matchExact
		}
	}
	return result
}

func (w *fitWalk) walkObject(value map[string]any, shape objectShape, owner place, key string) {
	for _, k := range sortedKeys(value) {
		inner := value[k]
		child, known := shape.property(w.s, k)
		if !known {
			switch {
			case shape.extra != optionschema.None:
				child = shape.extra
			case shape.strict:
				if handled := w.earlier(value, shape, owner, key, k); handled {
					continue
				}
				w.drop(owner, joinKey(key, k))
				delete(value, k)
				continue
			default:
				continue
			}
		}
		if kept, keep := w.walk(inner, child, owner, joinKey(key, k)); keep {
			value[k] = kept
		} else {
			delete(value, k)
		}
	}
}

// walkUnion follows the branch a value other than an object belongs to.
func (w *fitWalk) walkUnion(v any, alternatives []int32, owner place, key string) (any, bool) {
	for _, b := range alternatives {
		if branch := w.s.node(b); branch != nil && w.fits(v, branch) {
			return w.walk(v, b, owner, key)
		}
	}
	if n, ok := v.(json.Number); ok {
		// A number where only a duration is taken.
		for _, b := range alternatives {
			if branch := w.s.node(b); branch != nil && branch.Duration {
				return normalNumber(n, branch), true
			}
		}
	}
	return v, true
}

func asObject(v any) map[string]any {
	m, _ := v.(map[string]any)
	return m
}

// fits tells whether a value other than an object can be of the branch's kind.
func (w *fitWalk) fits(v any, branch *optionschema.Node) bool {
	kind := branch.Type
	if nested := branches(branch); len(nested) > 0 && kind == "" {
		for _, b := range nested {
			if inner := w.s.node(b); inner != nil && w.fits(v, inner) {
				return true
			}
		}
		return false
	}
	switch value := v.(type) {
	case []any:
		return kind == "array"
	case string:
		return kind == "string" || (kind == "" && branch.Const == asJSONText(value))
	case bool:
		return kind == "boolean"
	case json.Number:
		if kind == "integer" {
			f, err := value.Float64()
			return err == nil && f == math.Trunc(f)
		}
		return kind == "number"
	}
	return false
}

func asJSONText(v any) string {
	if s, ok := v.(string); ok {
		return strconv.Quote(s)
	}
	b, _ := json.Marshal(v)
	return string(b)
}

// normalNumber writes 1e3 or 1000.0 as the integer 1000 where the library takes an integer, and a
// number where it takes a duration as that many milliseconds, the unit the program keeps delays in.
func normalNumber(n json.Number, node *optionschema.Node) any {
	if node.Duration {
		f, err := n.Float64()
		if err != nil {
			return n
		}
		return strconv.FormatFloat(f, 'f', -1, 64) + "ms"
	}
	if node.Type != "integer" {
		return n
	}
	if _, err := n.Int64(); err == nil {
		return n
	}
	f, err := n.Float64()
	if err != nil || f != math.Trunc(f) || math.Abs(f) > 1<<53 {
		return n
	}
	return json.Number(strconv.FormatInt(int64(f), 10))
}

// earlierHandling is what becomes of a key the library has retired from its schema.
type earlierHandling int

const (
	// earlierTaken: the library still reads it and notes it in the core's log itself.
	earlierTaken earlierHandling = iota
	// earlierRenamed: it becomes the current key (a list joins the one there); where that is set
	// already, the earlier key goes.
	earlierRenamed
	// earlierDropped: the library refuses it or does nothing with it; it goes with the warning an
	// unknown key gets.
	earlierDropped
)

// earlierKey is a key the library has retired, in the options it belonged to.
type earlierKey struct {
	owner    reflect.Type
	key      string
	handling earlierHandling
	to       string
}

func retired[T any](key string, handling earlierHandling, to string) earlierKey {
	return earlierKey{reflect.TypeFor[T](), key, handling, to}
}

// earlierKeys are the keys the library has left out of its schema and what the fitting does with
// each. A key counts only inside the options it belongs to: elsewhere it is as unknown as any other.
var earlierKeys = []earlierKey{
	retired[option.DialerOptions]("domain_strategy", earlierTaken, ""),
	retired[option.RemoteRuleSet]("download_detour", earlierTaken, ""),
	retired[option.DNSClientOptions]("independent_cache", earlierTaken, ""),
	retired[option.CacheFileOptions]("store_rdrc", earlierTaken, ""),
	retired[option.RawDefaultDNSRule]("outbound", earlierTaken, ""),

	retired[option.RawDefaultRule]("rule_set_ipcidr_match_source", earlierRenamed, "rule_set_ip_cidr_match_source"),
	retired[option.RawDefaultDNSRule]("rule_set_ipcidr_match_source", earlierRenamed, "rule_set_ip_cidr_match_source"),
	retired[option.TunInboundOptions]("inet4_address", earlierRenamed, "address"),
	retired[option.TunInboundOptions]("inet6_address", earlierRenamed, "address"),
	retired[option.TunInboundOptions]("inet4_route_address", earlierRenamed, "route_address"),
	retired[option.TunInboundOptions]("inet6_route_address", earlierRenamed, "route_address"),
	retired[option.TunInboundOptions]("inet4_route_exclude_address", earlierRenamed, "route_exclude_address"),
	retired[option.TunInboundOptions]("inet6_route_exclude_address", earlierRenamed, "route_exclude_address"),
	retired[option.HysteriaOutboundOptions]("recv_window_conn", earlierRenamed, "connection_receive_window"),
	retired[option.HysteriaOutboundOptions]("recv_window", earlierRenamed, "stream_receive_window"),
	retired[option.HysteriaOutboundOptions]("disable_mtu_discovery", earlierRenamed, "disable_path_mtu_discovery"),
	retired[option.HysteriaInboundOptions]("recv_window_conn", earlierRenamed, "connection_receive_window"),
	retired[option.HysteriaInboundOptions]("recv_window_client", earlierRenamed, "stream_receive_window"),
	retired[option.HysteriaInboundOptions]("max_conn_client", earlierRenamed, "max_concurrent_streams"),
	retired[option.HysteriaInboundOptions]("disable_mtu_discovery", earlierRenamed, "disable_path_mtu_discovery"),

	// The library takes these two only in its former way of DNS rules, and refuses the configuration
	// otherwise.
	retired[option.RawDefaultDNSRule]("rule_set_ip_cidr_accept_empty", earlierDropped, ""),
	retired[option.AbstractDNSRouteActionOptions]("strategy", earlierDropped, ""),
	// Without ACME in this build the library refuses it.
	retired[option.InboundTLSOptions]("acme", earlierDropped, ""),
	retired[option.RawDefaultRule]("geosite", earlierDropped, ""),
	retired[option.RawDefaultRule]("geoip", earlierDropped, ""),
	retired[option.RawDefaultRule]("source_geoip", earlierDropped, ""),
	retired[option.RawDefaultDNSRule]("geosite", earlierDropped, ""),
	retired[option.RawDefaultDNSRule]("geoip", earlierDropped, ""),
	retired[option.RawDefaultDNSRule]("source_geoip", earlierDropped, ""),
	retired[option.RouteOptions]("geoip", earlierDropped, ""),
	retired[option.RouteOptions]("geosite", earlierDropped, ""),
	retired[option.ClashAPIOptions]("cache_file", earlierDropped, ""),
	retired[option.ClashAPIOptions]("cache_id", earlierDropped, ""),
	retired[option.ClashAPIOptions]("store_mode", earlierDropped, ""),
	retired[option.ClashAPIOptions]("store_selected", earlierDropped, ""),
	retired[option.ClashAPIOptions]("store_fakeip", earlierDropped, ""),
	retired[option.TunInboundOptions]("gso", earlierDropped, ""),
	retired[option.TunInboundOptions]("endpoint_independent_nat", earlierDropped, ""),
	retired[option.ListenOptions]("proxy_protocol", earlierDropped, ""),
	retired[option.ListenOptions]("proxy_protocol_accept_no_header", earlierDropped, ""),
	retired[option.ListenOptions]("sniff", earlierDropped, ""),
	retired[option.ListenOptions]("sniff_override_destination", earlierDropped, ""),
	retired[option.ListenOptions]("sniff_timeout", earlierDropped, ""),
	retired[option.ListenOptions]("domain_strategy", earlierDropped, ""),
	retired[option.ListenOptions]("udp_disable_domain_unmapping", earlierDropped, ""),
	retired[option.DirectOutboundOptions]("override_address", earlierDropped, ""),
	retired[option.DirectOutboundOptions]("override_port", earlierDropped, ""),
	retired[option.DirectOutboundOptions]("proxy_protocol", earlierDropped, ""),
	retired[option.OutboundECHOptions]("pq_signature_schemes_enabled", earlierDropped, ""),
	retired[option.OutboundECHOptions]("dynamic_record_sizing_disabled", earlierDropped, ""),
	retired[option.InboundECHOptions]("pq_signature_schemes_enabled", earlierDropped, ""),
	retired[option.InboundECHOptions]("dynamic_record_sizing_disabled", earlierDropped, ""),
}

// earlierByKey indexes the table with the keys of each owner, by which an object is known to be one.
var earlierByKey = sync.OnceValue(func() map[string][]earlierOwner {
	byKey := map[string][]earlierOwner{}
	for _, e := range earlierKeys {
		byKey[e.key] = append(byKey[e.key], earlierOwner{e, jsonKeys(e.owner)})
	}
	return byKey
})

type earlierOwner struct {
	earlierKey
	ownerKeys []string
}

// jsonKeys are the keys the library reads for a struct, its embedded ones included, the retired ones
// left out.
func jsonKeys(t reflect.Type) []string {
	var keys []string
	for i := range t.NumField() {
		field := t.Field(i)
		if field.Tag.Get("schema") == "omit" {
			continue
		}
		name, _, _ := strings.Cut(field.Tag.Get("json"), ",")
		if field.Anonymous && name == "" {
			inner := field.Type
			for inner.Kind() == reflect.Pointer {
				inner = inner.Elem()
			}
			if inner.Kind() == reflect.Struct {
				keys = append(keys, jsonKeys(inner)...)
			}
			continue
		}
		if name != "" && name != "-" {
			keys = append(keys, name)
		}
	}
	return keys
}

// earlier deals with a key of an object the schema does not list that the library has retired from
// the options the object is: it answers false for a key to drop as unknown.
func (w *fitWalk) earlier(value map[string]any, shape objectShape, owner place, key, k string) bool {
	for _, e := range earlierByKey()[k] {
		if !w.holds(shape, e.ownerKeys) {
			continue
		}
		switch e.handling {
		case earlierTaken:
			return true
		case earlierDropped:
			return false
		}
		moved := value[k]
		delete(value, k)
		current, set := value[e.to]
		if set {
			joined, ok := joinLists(current, moved)
			if !ok {
				return true
			}
			moved = joined
		}
		child, _ := shape.property(w.s, e.to)
		if kept, keep := w.walk(moved, child, owner, joinKey(key, e.to)); keep {
			value[e.to] = kept
		}
		return true
	}
	return false
}

// holds tells whether an object's shape has every key of some options: then it is of them.
func (w *fitWalk) holds(shape objectShape, keys []string) bool {
	for _, k := range keys {
		if _, ok := shape.property(w.s, k); !ok {
			return false
		}
	}
	return len(keys) > 0
}

// joinLists joins two values of keys that take one item or a list of them.
func joinLists(a, b any) ([]any, bool) {
	list := func(v any) ([]any, bool) {
		switch t := v.(type) {
		case []any:
			return t, true
		case string:
			return []any{t}, true
		}
		return nil, false
	}
	first, ok := list(a)
	second, ok2 := list(b)
	if !ok || !ok2 {
		return nil, false
	}
	return append(slices.Clone(first), second...), true
}
