package main

import (
	"encoding/json"
	"fmt"
	"io"
	"net/http"

	"github.com/sagernet/sing-box/adapter"
	"github.com/sagernet/sing-box/log"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing/service"

	"zelvin/service/corerun"
	"zelvin/service/translate"
)

// The largest request body the add path reads: a few thousand servers.
const addOutboundsBodyLimit = 64 << 20

// addOutboundsRequest is the program's servers in the form of its configuration file's "outbounds".
type addOutboundsRequest struct {
	Outbounds []map[string]any `json:"outbounds"`
}

// addOutboundsReply names the servers that were created and those left out, each with why, as a
// start leaves out a server the core cannot use.
type addOutboundsReply struct {
	Added   []string          `json:"added"`
	LeftOut map[string]string `json:"left_out,omitempty"`
}

// addOutbounds creates servers in the running core, so a core started with a few of them grows while
// the first are in use: a reload would close the core and cut what goes through it.
//
// A tag the core has already is refused with the whole request: the outbound under it may carry a test
// or a connection right now, and the program sends each server once, so a repeat is its mistake.
func (c *controller) addOutbounds(w http.ResponseWriter, r *http.Request, core *coreInstance) {
	body, err := io.ReadAll(io.LimitReader(r.Body, addOutboundsBodyLimit+1))
	if err != nil {
		writeJSON(w, http.StatusBadRequest, messageReply{Message: "read request: " + err.Error()})
		return
	}
	if len(body) > addOutboundsBodyLimit {
		writeJSON(w, http.StatusRequestEntityTooLarge, messageReply{Message: "request too large"})
		return
	}
	reply, status, err := addToCore(core, body)
	if err != nil {
		writeJSON(w, status, messageReply{Message: err.Error()})
		return
	}
	writeJSON(w, http.StatusOK, reply)
}

// addToCore checks the request whole before it creates anything: an answer other than 200 leaves the
// core as it was.
func addToCore(core *coreInstance, body []byte) (addOutboundsReply, int, error) {
	var request addOutboundsRequest
	if err := json.Unmarshal(body, &request); err != nil {
		return addOutboundsReply{}, http.StatusBadRequest, fmt.Errorf("outbounds: %w", err)
	}
	if request.Outbounds == nil {
		return addOutboundsReply{}, http.StatusBadRequest, fmt.Errorf("outbounds: missing")
	}
	outbounds := core.OutboundManager()
	endpoints := core.Box().Endpoint()
	inCore := func(tag string) bool {
		if _, ok := outbounds.Outbound(tag); ok {
			return true
		}
		_, ok := endpoints.Get(tag)
		return ok
	}
	sent := map[string]bool{}
	list := make([]any, 0, len(request.Outbounds))
	for i, o := range request.Outbounds {
		tag := translate.TextAt(o, "tag")
		switch {
		case o == nil:
			return addOutboundsReply{}, http.StatusBadRequest, fmt.Errorf("outbounds[%d]: not an object", i)
		case tag == "":
			return addOutboundsReply{}, http.StatusBadRequest, fmt.Errorf("outbounds[%d]: no tag", i)
		case translate.TextAt(o, "type") == "":
			return addOutboundsReply{}, http.StatusBadRequest, fmt.Errorf("outbound %q: no type", tag)
		case sent[tag]:
			return addOutboundsReply{}, http.StatusBadRequest, fmt.Errorf("outbound %q: sent twice", tag)
		case inCore(tag):
			return addOutboundsReply{}, http.StatusConflict, fmt.Errorf("outbound %q: the core has it already", tag)
		}
		sent[tag] = true
		list = append(list, o)
	}
	for _, o := range request.Outbounds {
		if detour := translate.TextAt(o, "detour"); detour != "" && !sent[detour] && !inCore(detour) {
			return addOutboundsReply{}, http.StatusBadRequest,
				fmt.Errorf("outbound %q: its detour %q is neither in the core nor sent with it", translate.TextAt(o, "tag"), detour)
		}
	}

	// The core's DNS server groups stand for their first member, as the start's translation made them.
	for _, o := range request.Outbounds {
		resolveDNSGroup(o, core.Translated().DNSAliases)
	}
	// Translated as a start translates its configuration; the final names a server of the core, so a
	// server the translation leaves out is never the chosen one.
	final := ""
	if o := outbounds.Default(); o != nil {
		final = o.Tag()
	}
	// The core's DNS servers go along (a copy: the translation writes into what it reads), so a
	// server's resolver is found as at the start.
	dns := map[string]any{}
	if servers := translate.ListAt(translate.ObjectAt(core.Translated().Config, "dns"), "servers"); servers != nil {
		dns["servers"] = servers
	}
	content, err := json.Marshal(map[string]any{"outbounds": list, "dns": dns, "route": map[string]any{"final": final}})
	if err != nil {
		return addOutboundsReply{}, http.StatusBadRequest, err
	}
	translated, err := translate.TranslateChecked(content, core.Settings().WorkDir, true)
	if err != nil {
		return addOutboundsReply{}, http.StatusBadRequest, fmt.Errorf("outbounds: %w", err)
	}
	options, err := translate.ParseOptions(core.Context(), translated.Config)
	if err != nil {
		return addOutboundsReply{}, http.StatusBadRequest, fmt.Errorf("outbounds: %s", translate.NameIndexes(err.Error(), translated.Config))
	}
	reply := addOutboundsReply{Added: []string{}, LeftOut: map[string]string{}}
	for tag := range sent {
		// The translation says why it left a server out, as at a start.
		reply.LeftOut[tag] = "left out"
		if why, ok := translated.LeftOut[tag]; ok {
			reply.LeftOut[tag] = why
		}
	}
	corerun.WriteWarnings(core.Settings().LogPath, translated.Warnings)
	created := createInOrder(core, options, detours(translated.Config), reply.LeftOut)
	reply.Added = created
	if len(reply.LeftOut) == 0 {
		reply.LeftOut = nil
	}
	return reply, http.StatusOK, nil
}

// pendingServer is one server to create: an outbound or an endpoint, with the server it dials through.
type pendingServer struct {
	tag, kind, detour string
	options           any
	endpoint          bool
}

// createInOrder creates each server after the one its detour names, as the library resolves a detour
// when the server starts. A server the library refuses is left out, and so is one whose detour was.
// leftOut holds every tag of the request on the way in and only those not created on the way out.
func createInOrder(core *coreInstance, options option.Options, detour map[string]string, leftOut map[string]string) []string {
	ctx := core.Context()
	router := core.Box().Router()
	logs := service.FromContext[log.Factory](ctx)
	if logs == nil {
		logs = log.NewNOPFactory()
	}
	var pending []pendingServer
	for _, o := range options.Outbounds {
		pending = append(pending, pendingServer{o.Tag, o.Type, detour[o.Tag], o.Options, false})
	}
	for _, e := range options.Endpoints {
		pending = append(pending, pendingServer{e.Tag, e.Type, detour[e.Tag], e.Options, true})
	}
	var created []string
	for len(pending) > 0 {
		waiting := make(map[string]bool, len(pending))
		for _, s := range pending {
			waiting[s.tag] = true
		}
		var later []pendingServer
		for _, s := range pending {
			if why, notYet := leftOut[s.detour]; notYet && s.detour != "" {
				if waiting[s.detour] && s.detour != s.tag {
					later = append(later, s)
					continue
				}
				if !waiting[s.detour] {
					leftOut[s.tag] = "its detour " + s.detour + " was left out: " + why
					continue
				}
			}
			serverCtx := adapter.WithContext(ctx, &adapter.InboundContext{Outbound: s.tag})
			var err error
			if s.endpoint {
				err = core.Box().Endpoint().Create(serverCtx, router, logs.NewLogger("endpoint/"+s.kind+"["+s.tag+"]"), s.tag, s.kind, s.options)
			} else {
				err = core.OutboundManager().Create(serverCtx, router, logs.NewLogger("outbound/"+s.kind+"["+s.tag+"]"), s.tag, s.kind, s.options)
			}
			if err != nil {
				leftOut[s.tag] = err.Error()
				corerun.WriteWarnings(core.Settings().LogPath, []string{"server " + s.tag + " left out: " + err.Error()})
				continue
			}
			delete(leftOut, s.tag)
			created = append(created, s.tag)
		}
		if len(later) == len(pending) {
			for _, s := range later {
				leftOut[s.tag] = "detours in a circle"
			}
			break
		}
		pending = later
	}
	return created
}

// detours maps each translated server's tag to the server it dials through.
func detours(config map[string]any) map[string]string {
	found := map[string]string{}
	for _, section := range []string{"outbounds", "endpoints"} {
		for _, o := range translate.ListAt(config, section) {
			if server, ok := o.(map[string]any); ok {
				if detour := translate.TextAt(server, "detour"); detour != "" {
					found[translate.TextAt(server, "tag")] = detour
				}
			}
		}
	}
	return found
}

// resolveDNSGroup points a server's "domain_resolver" at the member that stands for a DNS server group.
func resolveDNSGroup(server map[string]any, aliases map[string]string) {
	switch resolver := server["domain_resolver"].(type) {
	case map[string]any:
		if alias, ok := aliases[translate.TextAt(resolver, "server")]; ok {
			resolver["server"] = alias
		}
	case string:
		if alias, ok := aliases[resolver]; ok {
			server["domain_resolver"] = alias
		}
	}
}
