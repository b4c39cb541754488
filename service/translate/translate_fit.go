package translate

import (
	"context"
	"encoding/json"
	"fmt"
	"regexp"
	"strconv"
	"strings"
	"sync"

	"github.com/sagernet/sing-box/include"
	"github.com/sagernet/sing-box/option"
	sjson "github.com/sagernet/sing/common/json"
)

// fit drops every key the library does not know, with one warning line per part naming its keys: the
// store keeps them, so a profile written by another client still connects here. It answers whether
// every DNS server named is there, so nothing but left-out servers needs mending.
func (t *translator) fit(s *optionSchema, root map[string]any) bool {
	dnsTags := map[string]bool{}
	for _, d := range ListAt(ObjectAt(root, "dns"), "servers") {
		if tag := TextAt(asObject(d), "tag"); tag != "" {
			dnsTags[tag] = true
		}
	}
	sound := true
	w := &fitWalk{s: s, dropped: map[place][]string{}, visit: func(site tagSite, tag string) (string, bool) {
		if site.kind == "dns_server" && !dnsTags[tag] {
			sound = false
		}
		return tag, true
	}}
	w.walk(root, s.Root, place{}, "")
	for _, owner := range w.owners {
		keys := w.dropped[owner]
		quoted := make([]string, len(keys))
		for i, k := range keys {
			quoted[i] = strconv.Quote(k)
		}
		them := "it"
		if len(keys) > 1 {
			them = "them"
		}
		line := fmt.Sprintf("%s dropped: the core does not know %s", strings.Join(quoted, ", "), them)
		if owner != (place{}) {
			line = owner.String() + ": " + line
		}
		t.warn("%s", line)
	}
	return sound
}

var parseContext = sync.OnceValue(func() context.Context { return include.Context(context.Background()) })

// unreadable answers the servers not already known to be unusable that the library's own parser refuses, each with its reason: a value out of
// range on one server must not keep the others from connecting.
func (t *translator) unreadable(root map[string]any, known map[string]string) map[string]string {
	refused := map[string]string{}
	check := func(section string, parse func(content []byte) error) {
		for _, o := range ListAt(root, section) {
			server, ok := o.(map[string]any)
			if _, known := known[TextAt(server, "tag")]; !ok || known {
				continue
			}
			content, err := json.Marshal(server)
			if err == nil {
				err = parse(content)
			}
			if err != nil {
				refused[TextAt(server, "tag")] = "the core cannot read it: " + err.Error()
			}
		}
	}
	check("outbounds", func(content []byte) error {
		_, err := sjson.UnmarshalExtendedContext[option.Outbound](parseContext(), content)
		return err
	})
	check("endpoints", func(content []byte) error {
		_, err := sjson.UnmarshalExtendedContext[option.Endpoint](parseContext(), content)
		return err
	})
	return refused
}

// redirectTarget answers the server that takes the place of a left-out one: the one the user chose (the
// route's final, else the first server). Traffic meant for a proxy never goes out directly in its
// stead: where that server is a direct one, the first blocking one takes the place, else none.
func redirectTarget(root map[string]any, final string) string {
	typeOf := map[string]string{}
	var first, block string
	for _, section := range serverSections {
		for _, o := range ListAt(root, section) {
			server := asObject(o)
			tag := TextAt(server, "tag")
			typeOf[tag] = TextAt(server, "type")
			if first == "" {
				first = tag
			}
			if block == "" && typeOf[tag] == "block" {
				block = tag
			}
		}
	}
	target := final
	if target == "" {
		target = first
	}
	if typeOf[target] == "direct" {
		return block
	}
	return target
}

// serverSections hold the parts the user knows as servers.
var serverSections = []string{"outbounds", "endpoints"}

func serverTags(root map[string]any) []string {
	var tags []string
	for _, section := range serverSections {
		for _, o := range ListAt(root, section) {
			if tag := TextAt(asObject(o), "tag"); tag != "" {
				tags = append(tags, tag)
			}
		}
	}
	return tags
}

// leaveOut removes the servers the core cannot use (tag → why) and mends every reference to them or
// to a DNS server that is not there: a group loses the member, a server that goes through one goes
// too, every other place takes the server the user chose (the route's final) instead. Only that
// server being unusable refuses the configuration. sound tells that nothing is left out yet and every
// DNS server named is there: then only groups left without servers need a look. Beside the warnings it
// answers each server left out with why.
func leaveOut(s *optionSchema, root map[string]any, unusable map[string]string, sound bool) ([]string, map[string]string, error) {
	var warnings []string
	left := map[string]string{}
	said := map[string]bool{}
	warn := func(format string, args ...any) {
		line := fmt.Sprintf(format, args...)
		if !said[line] {
			said[line] = true
			warnings = append(warnings, line)
		}
	}
	route := ObjectAt(root, "route")
	final := TextAt(route, "final")
	// Without a final the core sends what no rule takes to its first server.
	chosen := final
	if tags := serverTags(root); chosen == "" && len(tags) > 0 {
		chosen = tags[0]
	}
	gone := map[string]bool{}
	refused := ""
	for {
		if why, ok := unusable[chosen]; ok && chosen != "" {
			return warnings, left, refusal{fmt.Sprintf("server %q: %s", chosen, why)}
		}
		for _, section := range serverSections {
			list, ok := root[section].([]any)
			if !ok {
				continue
			}
			kept := list[:0]
			for _, o := range list {
				tag := TextAt(asObject(o), "tag")
				if why, ok := unusable[tag]; ok {
					warn("server %q left out: %s", tag, why)
					left[tag] = why
					gone[tag] = true
					continue
				}
				kept = append(kept, o)
			}
			root[section] = kept
		}
		unusable = map[string]string{}
		target := redirectTarget(root, final)
		dnsTags := map[string]bool{}
		var dnsFirst string
		for _, d := range ListAt(ObjectAt(root, "dns"), "servers") {
			if tag := TextAt(asObject(d), "tag"); tag != "" {
				dnsTags[tag] = true
				if dnsFirst == "" {
					dnsFirst = tag
				}
			}
		}
		dnsTarget := TextAt(ObjectAt(root, "dns"), "final")
		if !dnsTags[dnsTarget] {
			dnsTarget = dnsFirst
		}
		where := func(site tagSite) string {
			if site.owner == (place{}) {
				return site.key
			}
			if site.key == "" {
				return site.owner.String()
			}
			return site.owner.String() + " " + site.key
		}
		visit := func(site tagSite, tag string) (string, bool) {
			switch site.kind {
			case "outbound":
				if !gone[tag] {
					return tag, true
				}
				switch {
				case site.list:
					warn("%s: %q left out of its servers", where(site), tag)
					return "", false
				case site.key == "detour" && site.owner.label == "server":
					unusable[site.owner.tag] = fmt.Sprintf("it goes through %q, which is left out", tag)
					return tag, true
				case site.key == "default":
					return "", false
				case target == "":
					refused = fmt.Sprintf("server %q: %s", tag, "it is left out and nothing may take its place")
					return tag, true
				}
				warn("%s: %q takes the place of %q, which is left out", where(site), target, tag)
				return target, true
			case "dns_server":
				if dnsTags[tag] {
					return tag, true
				}
				if site.list || dnsTarget == "" {
					warn("%s: the dns server %q is not there and is left out", where(site), tag)
					return "", false
				}
				warn("%s: the dns server %q is not there; %q answers instead", where(site), tag, dnsTarget)
				return dnsTarget, true
			}
			return tag, true
		}
		if !sound {
			w := &fitWalk{s: s, dropped: map[place][]string{}, visit: visit}
			w.walk(root, s.Root, place{}, "")
		}
		sound = false
		if refused != "" {
			return warnings, left, refusal{refused}
		}
		for _, section := range serverSections {
			for _, o := range ListAt(root, section) {
				group := asObject(o)
				if members, ok := group["outbounds"].([]any); ok && len(members) == 0 {
					unusable[TextAt(group, "tag")] = "none of its servers is left"
				}
			}
		}
		if len(unusable) == 0 {
			return warnings, left, nil
		}
	}
}

var buildFailure = regexp.MustCompile(`^initialize (outbound|endpoint)\[(\d+)\]: `)

// FailedServer answers the server a build error of the library is about, with the library's reason.
func FailedServer(err error, options option.Options) (tag, why string, ok bool) {
	text := err.Error()
	m := buildFailure.FindStringSubmatch(text)
	if m == nil {
		return "", "", false
	}
	index, _ := strconv.Atoi(m[2])
	switch {
	case m[1] == "outbound" && index < len(options.Outbounds):
		tag = options.Outbounds[index].Tag
	case m[1] == "endpoint" && index < len(options.Endpoints):
		tag = options.Endpoints[index].Tag
	}
	return tag, text[len(m[0]):], tag != ""
}

// LeaveOutOne leaves out one server the core refused while building.
func LeaveOutOne(config map[string]any, tag, why string) ([]string, error) {
	s, err := librarySchema()
	if err != nil {
		return nil, err
	}
	warnings, _, err := leaveOut(s, config, map[string]string{tag: why}, false)
	return warnings, err
}

// indexedPart finds the places the library's messages name by list index.
var indexedPart = regexp.MustCompile(`(outbounds?|endpoints?|inbounds?|DNS server|dns\.servers)\[(\d+)\]`)

// NameIndexes writes the parts a library message names by index as the user knows them, by tag.
func NameIndexes(text string, config map[string]any) string {
	return indexedPart.ReplaceAllStringFunc(text, func(found string) string {
		m := indexedPart.FindStringSubmatch(found)
		index, _ := strconv.Atoi(m[2])
		var list []any
		label := "server"
		switch m[1] {
		case "outbound", "outbounds":
			list = ListAt(config, "outbounds")
		case "endpoint", "endpoints":
			list = ListAt(config, "endpoints")
		case "inbound", "inbounds":
			list, label = ListAt(config, "inbounds"), "inbound"
		default:
			list, label = ListAt(ObjectAt(config, "dns"), "servers"), "dns server"
		}
		if index >= len(list) || TextAt(asObject(list[index]), "tag") == "" {
			return found
		}
		return place{label, TextAt(asObject(list[index]), "tag")}.String()
	})
}
