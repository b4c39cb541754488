// Package optionschema holds the library's description of the options it reads, in a form the
// service walks without decoding anything at start: the tables are generated from the library's own
// schema (go generate) and compiled into the binary. A build whose library offers other protocols than
// the tables were made from describes itself at run time instead. The tags below are the build's
// (ZELVIN_GO_TAGS in service/CMakeLists.txt); a change there goes here too.
package optionschema

//go:generate go run -tags with_gvisor,with_quic,with_dhcp,with_utls,with_clash_api,badlinkname,tfogo_checklinkname0,with_wireguard ./generate

import (
	"bytes"
	"context"
	"encoding/json"
	"fmt"
	"reflect"
	"slices"
	"sort"
	"strings"

	"github.com/miekg/dns"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing-box/schema"
	"github.com/sagernet/sing/service"
)

// None marks a missing node.
const None int32 = -1

// Node is one schema node; references between nodes are indices into Schema.Nodes, with the schema's
// own references already followed.
type Node struct {
	Type string // the JSON type, "" when the node names none
	// Const is the JSON text of the constant the node fixes, "" when it fixes none.
	Const string
	Enum  []string // JSON texts
	// Duration marks the library's duration text.
	Duration bool
	TagRef   string // the kind of part a tag here names
	Items    int32
	// Properties are sorted by key. HasProperties tells an empty list from none.
	Properties    []Property
	HasProperties bool
	Required      []string
	Extra         int32 // the node of every key not listed, when they are all alike
	Closed        bool  // no key beyond the listed ones
	Unevaluated   bool  // no key beyond those of the parts
	AllOf         []int32
	AnyOf         []int32
	OneOf         []int32
}

type Property struct {
	Key  string
	Node int32
}

// Schema is the whole description with the facts the service asks of it besides.
type Schema struct {
	Nodes []Node
	Root  int32
	// OutboundTypes are the server types the library offers; it leaves out those it keeps registered
	// only to name them in a refusal.
	OutboundTypes []string
	// Fingerprint names the library version and the protocols of the build described.
	Fingerprint string
}

// Property answers the node of key, or None.
func (s *Schema) Property(n *Node, key string) int32 {
	i := sort.Search(len(n.Properties), func(i int) bool { return n.Properties[i].Key >= key })
	if i < len(n.Properties) && n.Properties[i].Key == key {
		return n.Properties[i].Node
	}
	return None
}

type optionsRegistry interface {
	OptionTypes() []string
}

// Fingerprint names what a schema of this build depends on: the library's version and the types its
// registries offer.
func Fingerprint(ctx context.Context) string {
	parts := []string{C.Version}
	for _, registry := range []optionsRegistry{service.FromContext[option.OutboundOptionsRegistry](ctx),
		service.FromContext[option.InboundOptionsRegistry](ctx), service.FromContext[option.EndpointOptionsRegistry](ctx),
		service.FromContext[option.DNSTransportOptionsRegistry](ctx), service.FromContext[option.ServiceOptionsRegistry](ctx)} {
		if registry == nil {
			parts = append(parts, "-")
			continue
		}
		types := slices.Clone(registry.OptionTypes())
		sort.Strings(types)
		parts = append(parts, strings.Join(types, ","))
	}
	return strings.Join(parts, ";")
}

// Compiled answers the tables compiled into the binary.
func Compiled() *Schema { return &generated }

// Load answers the compiled tables when they describe this build, else a description made now.
func Load(ctx context.Context) (*Schema, error) {
	if generated.Fingerprint == Fingerprint(ctx) {
		return &generated, nil
	}
	return Describe(ctx)
}

// Describe asks the library for its schema and compiles it.
func Describe(ctx context.Context) (*Schema, error) {
	content, err := schema.Generate(ctx, reflect.TypeFor[option.Options]())
	if err != nil {
		return nil, err
	}
	s, err := Compile(content)
	if err != nil {
		return nil, err
	}
	s.Fingerprint = Fingerprint(ctx)
	return s, nil
}

type compiler struct {
	defs  map[string]any
	nodes []Node
	// byDef holds the index each definition got, so recursive definitions close on themselves.
	byDef map[string]int32
}

// Compile turns the library's JSON schema into nodes.
func Compile(content []byte) (*Schema, error) {
	decoder := json.NewDecoder(bytes.NewReader(content))
	decoder.UseNumber()
	var root map[string]any
	if err := decoder.Decode(&root); err != nil {
		return nil, err
	}
	defs, _ := root["$defs"].(map[string]any)
	c := &compiler{defs: defs, byDef: map[string]int32{}}
	s := &Schema{Root: c.node(root)}
	s.Nodes = c.nodes
	if outbound, ok := c.byDef["Outbound"]; ok {
		s.collectTypes(outbound, map[int32]bool{})
	} else if _, ok := defs["Outbound"]; !ok {
		return nil, fmt.Errorf("the schema describes no outbounds")
	}
	sort.Strings(s.OutboundTypes)
	s.OutboundTypes = slices.Compact(s.OutboundTypes)
	return s, nil
}

func (s *Schema) collectTypes(i int32, seen map[int32]bool) {
	if i == None || seen[i] {
		return
	}
	seen[i] = true
	n := &s.Nodes[i]
	for _, b := range n.OneOf {
		s.collectTypes(b, seen)
	}
	if t := s.Property(n, "type"); t != None {
		var kind string
		if json.Unmarshal([]byte(s.Nodes[t].Const), &kind) == nil && s.Nodes[t].Const != "" {
			s.OutboundTypes = append(s.OutboundTypes, kind)
		}
	}
}

func jsonText(v any) string {
	b, _ := json.Marshal(v)
	return string(b)
}

const durationSuffix = "(ns|us|µs|μs|ms|s|m|h|d))+|0)$"

func (c *compiler) node(v any) int32 {
	m, ok := v.(map[string]any)
	if !ok {
		return None
	}
	if ref, ok := m["$ref"].(string); ok {
		name := strings.TrimPrefix(ref, "#/$defs/")
		if i, ok := c.byDef[name]; ok {
			return i
		}
		target, ok := c.defs[name].(map[string]any)
		if !ok {
			return None
		}
		if _, chained := target["$ref"]; chained {
			i := c.node(target)
			c.byDef[name] = i
			return i
		}
		i := c.reserve()
		c.byDef[name] = i
		c.fill(i, target)
		return i
	}
	i := c.reserve()
	c.fill(i, m)
	return i
}

func (c *compiler) reserve() int32 {
	c.nodes = append(c.nodes, Node{Items: None, Extra: None})
	return int32(len(c.nodes) - 1)
}

func (c *compiler) list(v any) []int32 {
	items, _ := v.([]any)
	if len(items) == 0 {
		return nil
	}
	out := make([]int32, 0, len(items))
	for _, item := range items {
		out = append(out, c.node(item))
	}
	return out
}

func (c *compiler) fill(i int32, m map[string]any) {
	var n Node
	n.Type, _ = m["type"].(string)
	if constant, ok := m["const"]; ok {
		n.Const = jsonText(constant)
	}
	if enum, ok := m["enum"].([]any); ok {
		for _, e := range enum {
			n.Enum = append(n.Enum, jsonText(e))
		}
	}
	pattern, _ := m["pattern"].(string)
	n.Duration = n.Type == "string" && strings.HasSuffix(pattern, durationSuffix)
	n.TagRef, _ = m["x-tag-reference"].(string)
	n.Items = c.node(m["items"])
	if properties, ok := m["properties"].(map[string]any); ok {
		n.HasProperties = true
		keys := make([]string, 0, len(properties))
		for k := range properties {
			keys = append(keys, k)
		}
		sort.Strings(keys)
		for _, k := range keys {
			n.Properties = append(n.Properties, Property{k, c.node(properties[k])})
		}
	}
	for _, r := range listOf(m["required"]) {
		if s, ok := r.(string); ok {
			n.Required = append(n.Required, s)
		}
	}
	switch extra := m["additionalProperties"].(type) {
	case bool:
		n.Closed = !extra
		n.Extra = None
	case map[string]any:
		n.Extra = c.node(extra)
	default:
		n.Extra = None
	}
	n.Unevaluated = m["unevaluatedProperties"] == false
	n.AllOf = c.list(m["allOf"])
	n.AnyOf = c.list(m["anyOf"])
	n.OneOf = c.list(m["oneOf"])
	c.nodes[i] = n
}

func listOf(v any) []any {
	l, _ := v.([]any)
	return l
}

// DNSTypeEnum is the list of DNS record type names the library's schema offers for a query type: the
// DNS package's own table, in the schema's order, as JSON texts. The compiled tables name it instead of
// repeating the package's list.
func DNSTypeEnum() []string {
	names := make([]string, 0, len(dns.StringToType))
	for name := range dns.StringToType {
		names = append(names, name)
	}
	sort.Strings(names)
	out := make([]string, len(names))
	for i, name := range names {
		out[i] = jsonText(name)
	}
	return out
}
