package main

import (
	"context"
	"encoding/json"
	"io"
	"net/http"
	"net/netip"
	"time"

	"github.com/sagernet/sing-box/adapter"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
	R "github.com/sagernet/sing-box/route/rule"
	M "github.com/sagernet/sing/common/metadata"
	"github.com/sagernet/sing/service"

	"zelvin/service/translate"
)

// outboundQuery answers which rule a connection to the domain and address would match and the chain
// of outbounds it would take, from the running router's rules.
func (c *controller) outboundQuery(w http.ResponseWriter, r *http.Request, core *coreInstance) {
	domain := r.URL.Query().Get("domain")
	metadata := adapter.InboundContext{Network: "tcp", Domain: domain}
	if ip, err := netip.ParseAddr(r.URL.Query().Get("ip")); err == nil {
		metadata.Destination = M.SocksaddrFrom(ip, 443)
		metadata.DestinationAddresses = []netip.Addr{ip}
	} else {
		metadata.Destination = M.Socksaddr{Fqdn: domain, Port: 443}
	}
	ruleName := "final"
	outboundTag := ""
	for i, rule := range core.Box().Router().Rules() {
		if !rule.Match(&metadata) {
			continue
		}
		route, isRoute := rule.Action().(*R.RuleActionRoute)
		if !isRoute {
			if rule.Action().Type() == C.RuleActionTypeReject {
				ruleName = c.ruleName(core, i, rule)
				outboundTag = "reject"
				break
			}
			continue
		}
		ruleName = c.ruleName(core, i, rule)
		outboundTag = route.Outbound
		break
	}
	if outboundTag == "" {
		if o := core.OutboundManager().Default(); o != nil {
			outboundTag = o.Tag()
		}
	}
	chain := []string{outboundTag}
	for seen := 0; seen < 16; seen++ {
		o, ok := core.OutboundManager().Outbound(chain[len(chain)-1])
		group, isGroup := o.(adapter.OutboundGroup)
		if !ok || !isGroup || group.Now() == "" {
			break
		}
		chain = append(chain, group.Now())
	}
	writeJSON(w, http.StatusOK, outboundQueryReply{Rule: ruleName, Chain: chain})
}

func (c *controller) ruleName(core *coreInstance, index int, rule adapter.Rule) string {
	names := core.Translated().RuleNames
	if index < len(names) && names[index] != "" {
		return names[index]
	}
	return rule.String()
}

func parseStrategy(text string) C.DomainStrategy {
	var s option.DomainStrategy
	quoted, _ := json.Marshal(text)
	if err := s.UnmarshalJSON(quoted); err != nil {
		return C.DomainStrategyAsIS
	}
	return C.DomainStrategy(s)
}

func addrTexts(addrs []netip.Addr) []string {
	texts := make([]string, 0, len(addrs))
	for _, a := range addrs {
		texts = append(texts, a.String())
	}
	return texts
}

func (c *controller) dnsQueryWithDefaultRouter(w http.ResponseWriter, r *http.Request, core *coreInstance) {
	router := service.FromContext[adapter.DNSRouter](core.Context())
	domain := r.URL.Query().Get("domain")
	ctx, cancel := context.WithTimeout(r.Context(), 8*time.Second)
	defer cancel()
	start := time.Now()
	addrs, err := router.Lookup(ctx, domain, adapter.DNSQueryOptions{Strategy: parseStrategy(r.URL.Query().Get("strategy"))})
	reply := dnsQueryReply{Tag: c.dnsFinal(core), Latency: time.Since(start).Milliseconds(), Addr: addrTexts(addrs)}
	if err != nil {
		reply.Err = err.Error()
	}
	writeJSON(w, http.StatusOK, reply)
}

func (c *controller) dnsFinal(core *coreInstance) string {
	if dns := translate.ObjectAt(core.Translated().Config, "dns"); dns != nil {
		return translate.TextAt(dns, "final")
	}
	return ""
}

// dnsQuery asks one DNS server, named by tag (a server group's tag names the member that stands in
// for it). The servers the request brings are added for this query only: the program measures
// servers that the running configuration need not hold.
func (c *controller) dnsQuery(w http.ResponseWriter, r *http.Request, core *coreInstance) {
	var body struct {
		Servers  []any  `json:"servers"`
		Tag      string `json:"tag"`
		Domain   string `json:"domain"`
		Strategy string `json:"strategy"`
	}
	decoder := json.NewDecoder(io.LimitReader(r.Body, 1<<20))
	decoder.UseNumber()
	if err := decoder.Decode(&body); err != nil {
		writeJSON(w, http.StatusBadRequest, messageReply{Message: "invalid body"})
		return
	}
	temporary, err := addTemporaryDNS(core, body.Servers)
	if err != nil {
		writeJSON(w, http.StatusOK, doneReply{Err: err.Error()})
		return
	}
	defer temporary.remove()
	tag := temporary.transportTag(body.Tag)
	if tag == body.Tag {
		if alias, ok := core.Translated().DNSAliases[tag]; ok {
			tag = alias
		}
	}
	transport, ok := service.FromContext[adapter.DNSTransportManager](core.Context()).Transport(tag)
	if !ok {
		writeJSON(w, http.StatusOK, doneReply{Err: "dns server not found: " + body.Tag})
		return
	}
	ctx, cancel := context.WithTimeout(r.Context(), 8*time.Second)
	defer cancel()
	start := time.Now()
	router := service.FromContext[adapter.DNSRouter](core.Context())
	addrs, err := router.Lookup(ctx, body.Domain, adapter.DNSQueryOptions{Transport: transport, Strategy: parseStrategy(body.Strategy)})
	reply := serverQueryReply{Latency: time.Since(start).Milliseconds(), Addr: addrTexts(addrs)}
	if err != nil {
		reply.Err = err.Error()
	}
	writeJSON(w, http.StatusOK, reply)
}
