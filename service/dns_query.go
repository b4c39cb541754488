package main

import (
	"encoding/json"
	"fmt"
	"sync/atomic"

	"github.com/sagernet/sing-box/adapter"
	"github.com/sagernet/sing-box/log"
	"github.com/sagernet/sing-box/option"
	sjson "github.com/sagernet/sing/common/json"
	"github.com/sagernet/sing/service"

	"zelvin/service/translate"
)

var temporaryDNSCounter atomic.Uint64

// temporaryDNS is the set of DNS servers one query brought along, added to the running core under
// tags of their own so they never replace a configured server, and removed again after the query.
type temporaryDNS struct {
	manager adapter.DNSTransportManager
	tags    map[string]string // request tag -> tag in the core
	created []string
}

// addTemporaryDNS translates the request's servers as the core's own configuration is translated
// (server groups stand for their first member) and creates them; on failure nothing stays behind.
func addTemporaryDNS(core *coreInstance, servers []any) (*temporaryDNS, error) {
	manager := service.FromContext[adapter.DNSTransportManager](core.Context())
	tmp := &temporaryDNS{manager: manager, tags: map[string]string{}}
	if len(servers) == 0 {
		return tmp, nil
	}
	translatedServers, aliases, err := translate.DNSServers(servers)
	if err != nil {
		return nil, err
	}
	prefix := fmt.Sprintf("zelvin-query-%d-", temporaryDNSCounter.Add(1))
	for _, s := range translatedServers {
		if server, ok := s.(map[string]any); ok {
			if tag := translate.TextAt(server, "tag"); tag != "" {
				tmp.tags[tag] = prefix + tag
			}
		}
	}
	for alias, member := range aliases {
		if inCore, ok := tmp.tags[member]; ok {
			tmp.tags[alias] = inCore
		}
	}
	// References to other servers of the request follow their new tags; others name the core's.
	rename := func(tag string) string {
		if inCore, ok := tmp.tags[tag]; ok {
			return inCore
		}
		return tag
	}
	resolvers := map[string]string{}
	for _, s := range translatedServers {
		server, ok := s.(map[string]any)
		if !ok {
			continue
		}
		tag := rename(translate.TextAt(server, "tag"))
		server["tag"] = tag
		switch resolver := server["domain_resolver"].(type) {
		case map[string]any:
			resolver["server"] = rename(translate.TextAt(resolver, "server"))
			resolvers[tag] = translate.TextAt(resolver, "server")
		case string:
			server["domain_resolver"] = rename(resolver)
			resolvers[tag] = rename(resolver)
		}
	}
	content, err := json.Marshal(map[string]any{"servers": translatedServers})
	if err != nil {
		return nil, err
	}
	options, err := sjson.UnmarshalExtendedContext[option.DNSOptions](core.Context(), content)
	if err != nil {
		return nil, fmt.Errorf("dns servers: %w", err)
	}
	// A server whose resolver is another server of the request comes after it.
	pending := options.Servers
	logs := log.NewNOPFactory()
	for len(pending) > 0 {
		var later []option.DNSServerOptions
		for _, server := range pending {
			if dep := resolvers[server.Tag]; dep != "" && dep != server.Tag && tmp.pendingTag(dep, pending) {
				later = append(later, server)
				continue
			}
			if err := manager.Create(core.Context(), logs.NewLogger("dns/"+server.Type+"["+server.Tag+"]"), server.Tag, server.Type, server.Options); err != nil {
				tmp.remove()
				return nil, fmt.Errorf("dns server %s: %w", server.Tag, err)
			}
			tmp.created = append(tmp.created, server.Tag)
		}
		if len(later) == len(pending) {
			tmp.remove()
			return nil, fmt.Errorf("dns servers resolve each other in a circle")
		}
		pending = later
	}
	return tmp, nil
}

// pendingTag tells whether tag names a server of the request that is not created yet.
func (tmp *temporaryDNS) pendingTag(tag string, pending []option.DNSServerOptions) bool {
	for _, s := range pending {
		if s.Tag == tag {
			for _, done := range tmp.created {
				if done == tag {
					return false
				}
			}
			return true
		}
	}
	return false
}

// transportTag answers the core's tag for a tag of the request, or the tag itself.
func (tmp *temporaryDNS) transportTag(tag string) string {
	if inCore, ok := tmp.tags[tag]; ok {
		return inCore
	}
	return tag
}

// remove takes the servers out again, dependants first.
func (tmp *temporaryDNS) remove() {
	for i := len(tmp.created) - 1; i >= 0; i-- {
		tmp.manager.Remove(tmp.created[i])
	}
	tmp.created = nil
}
