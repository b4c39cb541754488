package main

import (
	"context"
	"encoding/json"
	"math"
	"reflect"
	"strconv"
	"strings"
	"sync"

	"github.com/sagernet/sing-box/include"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing-box/schema"
	"github.com/sagernet/sing/service"
)

// optionSchema is the library's own description of the options it reads, generated from its option
// types and registries; a library upgrade brings its new keys and protocols along without an edit here.
type optionSchema struct {
	root map[string]any
	defs map[string]any
	// outboundTypes are the server types the library offers; it leaves out those it keeps registered
	// only to name them in a refusal.
	outboundTypes map[string]bool
	// deprecated are keys the library still reads but leaves out of its schema; they pass untouched,
	// and the library itself notes each in the core's log.
	deprecated map[string]bool
}

var librarySchema = sync.OnceValues(func() (*optionSchema, error) {
	content, err := schema.Generate(include.Context(context.Background()), reflect.TypeFor[option.Options]())
	if err != nil {
		return nil, err
	}
	decoder := json.NewDecoder(strings.NewReader(string(content)))
	decoder.UseNumber()
	var root map[string]any
	if err := decoder.Decode(&root); err != nil {
		return nil, err
	}
	s := &optionSchema{root: root, defs: objectAt(root, "$defs"), outboundTypes: map[string]bool{},
		deprecated: deprecatedKeys(include.Context(context.Background()))}
	s.collectTypes(objectAt(s.defs, "Outbound"), s.outboundTypes)
	return s, nil
})

type optionsRegistry interface {
	OptionTypes() []string
	CreateOptions(kind string) (any, bool)
}

func deprecatedKeys(ctx context.Context) map[string]bool {
	keys := map[string]bool{}
	seen := map[reflect.Type]bool{}
	var visit func(t reflect.Type)
	visit = func(t reflect.Type) {
		for t.Kind() == reflect.Pointer || t.Kind() == reflect.Slice || t.Kind() == reflect.Array || t.Kind() == reflect.Map {
			t = t.Elem()
		}
		if t.Kind() != reflect.Struct || seen[t] {
			return
		}
		seen[t] = true
		for i := range t.NumField() {
			field := t.Field(i)
			name, _, _ := strings.Cut(field.Tag.Get("json"), ",")
			if field.Tag.Get("schema") == "omit" && name != "" && name != "-" {
				keys[name] = true
			}
			visit(field.Type)
		}
	}
	visit(reflect.TypeFor[option.Options]())
	for _, registry := range []optionsRegistry{service.FromContext[option.OutboundOptionsRegistry](ctx),
		service.FromContext[option.InboundOptionsRegistry](ctx), service.FromContext[option.EndpointOptionsRegistry](ctx),
		service.FromContext[option.DNSTransportOptionsRegistry](ctx), service.FromContext[option.ServiceOptionsRegistry](ctx)} {
		if registry == nil {
			continue
		}
		for _, kind := range registry.OptionTypes() {
			if options, ok := registry.CreateOptions(kind); ok {
				visit(reflect.TypeOf(options))
			}
		}
	}
	return keys
}

func (s *optionSchema) collectTypes(node map[string]any, into map[string]bool) {
	node = s.resolve(node)
	for _, branch := range listAt(node, "oneOf") {
		if b, ok := branch.(map[string]any); ok {
			s.collectTypes(b, into)
		}
	}
	if kind, ok := objectAt(objectAt(node, "properties"), "type")["const"].(string); ok {
		into[kind] = true
	}
}

func (s *optionSchema) resolve(node map[string]any) map[string]any {
	for seen := 0; node != nil && seen < 16; seen++ {
		ref, ok := node["$ref"].(string)
		if !ok {
			return node
		}
		node = objectAt(s.defs, strings.TrimPrefix(ref, "#/$defs/"))
	}
	return node
}

// durationPattern is how the schema marks the library's duration type.
func isDuration(node map[string]any) bool {
	pattern, _ := node["pattern"].(string)
	return node["type"] == "string" && strings.HasSuffix(pattern, "(ns|us|µs|μs|ms|s|m|h|d))+|0)$")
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
func (w *fitWalk) walk(v any, node map[string]any, owner place, key string) (any, bool) {
	node = w.s.resolve(node)
	if node == nil {
		return v, true
	}
	if kind, ok := node["x-tag-reference"].(string); ok && w.visit != nil {
		if tag, ok := v.(string); ok {
			return w.visit(tagSite{kind: kind, owner: owner, key: key}, tag)
		}
	}
	if object, ok := v.(map[string]any); ok {
		if view, ok := w.objectView(object, node); ok {
			w.walkObject(object, view, owner, key)
		}
		return v, true
	}
	if branches := append(listAt(node, "anyOf"), listAt(node, "oneOf")...); len(branches) > 0 {
		return w.walkUnion(v, branches, owner, key)
	}
	switch value := v.(type) {
	case []any:
		items := objectAt(node, "items")
		if items == nil {
			return v, true
		}
		listed := w.s.resolve(items)
		kept := value[:0]
		for i, element := range value {
			elementOwner, elementKey := owner, key
			if object, ok := element.(map[string]any); ok {
				if label, ok := ownerLabels[lastKey(key)]; ok && textAt(object, "tag") != "" {
					elementOwner, elementKey = place{label, textAt(object, "tag")}, ""
				} else {
					elementKey = key + "[" + strconv.Itoa(i) + "]"
				}
			}
			if kind, ok := listed["x-tag-reference"].(string); ok && w.visit != nil {
				if tag, ok := element.(string); ok {
					if tag, keep := w.visit(tagSite{kind: kind, owner: owner, key: key, list: true}, tag); keep {
						kept = append(kept, tag)
					}
					continue
				}
			}
			if element, keep := w.walk(element, listed, elementOwner, elementKey); keep {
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
	properties map[string]any
	extra      map[string]any // the node of every other key, when they are all alike
	strict     bool
}

// objectView flattens the schema of an object value: the parts of an allOf merge, and of a union the
// branch the value belongs to counts. Objects are told apart by the constants their branches give a
// key ("type", "action"); a value without that key is of the first branch, the library's default.
// Where several branches still fit, the value may hold any key one of them knows.
func (w *fitWalk) objectView(v map[string]any, node map[string]any) (objectShape, bool) {
	node = w.s.resolve(node)
	if node == nil {
		return objectShape{}, false
	}
	if parts := listAt(node, "allOf"); len(parts) > 0 {
		merged := objectShape{properties: map[string]any{}, strict: node["unevaluatedProperties"] == false}
		for _, part := range parts {
			view, ok := w.objectView(v, asObject(part))
			if !ok {
				return objectShape{}, false
			}
			for k, p := range view.properties {
				merged.properties[k] = p
			}
			merged.strict = merged.strict || view.strict
		}
		return merged, true
	}
	if branches := append(listAt(node, "anyOf"), listAt(node, "oneOf")...); len(branches) > 0 {
		var exact, defaults, loose []objectShape
		for _, b := range branches {
			branch := w.s.resolve(asObject(b))
			if branch == nil || !w.mayBeObject(branch) {
				continue
			}
			match := w.constantsMatch(v, branch)
			if match == matchNone {
				continue
			}
			view, ok := w.objectView(v, branch)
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
			return append(fitting, objectShape{})[0], len(fitting) == 1
		}
		merged := objectShape{properties: map[string]any{}, strict: true}
		for _, view := range fitting {
			merged.strict = merged.strict && view.strict && view.extra == nil
			for k := range view.properties {
				// Which branch a key belongs to is open: keep it, but look no deeper.
				merged.properties[k] = map[string]any{}
			}
		}
		return merged, true
	}
	if node["type"] != "object" && node["properties"] == nil {
		return objectShape{}, false
	}
	extra, _ := node["additionalProperties"].(map[string]any)
	return objectShape{properties: objectAt(node, "properties"), extra: extra,
		strict: node["additionalProperties"] == false || node["unevaluatedProperties"] == false}, true
}

// mayBeObject tells whether a branch describes objects at all.
func (w *fitWalk) mayBeObject(branch map[string]any) bool {
	if branch["type"] == "object" || branch["properties"] != nil || branch["allOf"] != nil {
		return true
	}
	for _, b := range append(listAt(branch, "anyOf"), listAt(branch, "oneOf")...) {
		if inner := w.s.resolve(asObject(b)); inner != nil && w.mayBeObject(inner) {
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
func (w *fitWalk) constantsMatch(v map[string]any, branch map[string]any) constantMatch {
	parts := []map[string]any{branch}
	for _, p := range listAt(branch, "allOf") {
		if part := w.s.resolve(asObject(p)); part != nil {
			parts = append(parts, part)
		}
	}
	result := matchNoConstants
	for _, part := range parts {
		required := map[string]bool{}
		for _, r := range listAt(part, "required") {
			if s, ok := r.(string); ok {
				required[s] = true
			}
		}
		for k, p := range objectAt(part, "properties") {
			property := asObject(p)
			var allowed []any
			if constant, ok := property["const"]; ok {
				allowed = []any{constant}
			} else if k == "type" && property["enum"] != nil {
				allowed = listAt(property, "enum")
			} else {
				continue
			}
			given, present := v[k]
			if !present {
				if required[k] {
					return matchNone
				}
				if result == matchNoConstants {
					result = matchDefault
				}
				continue
			}
			found := false
			for _, a := range allowed {
				found = found || asJSONText(a) == asJSONText(given)
			}
			if !found {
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
		child, known := shape.properties[k].(map[string]any)
		if !known {
			switch {
			case shape.extra != nil:
				child = shape.extra
			case w.s.deprecated[k]:
				continue
			case shape.strict:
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
func (w *fitWalk) walkUnion(v any, branches []any, owner place, key string) (any, bool) {
	for _, b := range branches {
		if branch := w.s.resolve(asObject(b)); branch != nil && w.fits(v, branch) {
			return w.walk(v, branch, owner, key)
		}
	}
	if n, ok := v.(json.Number); ok {
		// A number where only a duration is taken.
		for _, b := range branches {
			if branch := w.s.resolve(asObject(b)); branch != nil && isDuration(branch) {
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
func (w *fitWalk) fits(v any, branch map[string]any) bool {
	kind, _ := branch["type"].(string)
	if nested := append(listAt(branch, "anyOf"), listAt(branch, "oneOf")...); len(nested) > 0 && kind == "" {
		for _, b := range nested {
			if inner := w.s.resolve(asObject(b)); inner != nil && w.fits(v, inner) {
				return true
			}
		}
		return false
	}
	switch value := v.(type) {
	case []any:
		return kind == "array"
	case string:
		return kind == "string" || (kind == "" && branch["const"] == value)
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
func normalNumber(n json.Number, node map[string]any) any {
	if isDuration(node) {
		f, err := n.Float64()
		if err != nil {
			return n
		}
		return strconv.FormatFloat(f, 'f', -1, 64) + "ms"
	}
	if node["type"] != "integer" {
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
