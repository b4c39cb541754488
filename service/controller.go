package main

import (
	"context"
	"crypto/subtle"
	"encoding/base64"
	"encoding/json"
	"errors"
	"fmt"
	"io"
	"net"
	"net/http"
	"net/http/httputil"
	"net/netip"
	"net/url"
	"runtime"
	"strconv"
	"sync"
	"time"

	"github.com/sagernet/sing-box/adapter"
	"github.com/sagernet/sing-box/common/urltest"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
	R "github.com/sagernet/sing-box/route/rule"
	M "github.com/sagernet/sing/common/metadata"
	"github.com/sagernet/sing/service"

	"zelvin/service/translate"
)

// controller answers on control_port: the program's own paths from the running core's objects, and
// everything else from the library's controller behind it. It outlives reloads.
type controller struct {
	secret   string
	server   *http.Server
	listener net.Listener

	access sync.RWMutex
	core   *coreInstance
	proxy  *httputil.ReverseProxy
	// delayErrors keeps the last failed delay test per tag; the library's history keeps successes.
	delayErrors map[string]string
}

func newController(port int, secret string) (*controller, error) {
	listener, err := net.Listen("tcp", net.JoinHostPort("127.0.0.1", strconv.Itoa(port)))
	if err != nil {
		return nil, err
	}
	c := &controller{secret: secret, listener: listener, delayErrors: map[string]string{}}
	c.server = &http.Server{Handler: c.handler(), ReadHeaderTimeout: 10 * time.Second}
	go c.server.Serve(listener)
	return c, nil
}

func (c *controller) setCore(core *coreInstance) {
	c.access.Lock()
	defer c.access.Unlock()
	c.core = core
	c.proxy = nil
	c.delayErrors = map[string]string{}
	if core != nil && core.APIAddress() != "" {
		target := &url.URL{Scheme: "http", Host: core.APIAddress()}
		c.proxy = httputil.NewSingleHostReverseProxy(target)
		c.proxy.Transport = &http.Transport{Proxy: nil}
		c.proxy.FlushInterval = -1
	}
}

// close stops the control port: a request in flight has a second to finish, then its connection is
// closed. Answers why the port did not close cleanly.
func (c *controller) close() error {
	return shutdownServer("control port", c.server)
}

func shutdownServer(name string, server *http.Server) error {
	ctx, cancel := context.WithTimeout(context.Background(), time.Second)
	defer cancel()
	if err := server.Shutdown(ctx); err != nil {
		return errors.Join(fmt.Errorf("%s: %w", name, err), server.Close())
	}
	return nil
}

func (c *controller) authorized(r *http.Request) bool {
	if c.secret == "" {
		return true
	}
	if bearerMatches(r, c.secret) {
		return true
	}
	token := r.URL.Query().Get("token")
	return subtle.ConstantTimeCompare([]byte(token), []byte(c.secret)) == 1
}

// runningKey carries the core a request is answered from: read once as the request comes in, so a
// reload halfway through cannot hand one request two cores.
type runningKey struct{}

type running struct {
	core  *coreInstance
	proxy *httputil.ReverseProxy
}

func (c *controller) handler() http.Handler {
	mux := http.NewServeMux()
	handle := func(pattern string, answer func(w http.ResponseWriter, r *http.Request, core *coreInstance)) {
		mux.HandleFunc(pattern, func(w http.ResponseWriter, r *http.Request) {
			answer(w, r, r.Context().Value(runningKey{}).(running).core)
		})
	}
	handle("GET /connections", c.connections)
	handle("GET /connections/{$}", c.connections)
	handle("GET /proxies/{tag}/delay", func(w http.ResponseWriter, r *http.Request, core *coreInstance) {
		c.delay(w, r, core, r.PathValue("tag"))
	})
	handle("GET /proxies/{tag}/httprequest", func(w http.ResponseWriter, r *http.Request, core *coreInstance) {
		c.httpRequest(w, r, core, r.PathValue("tag"))
	})
	handle("GET /group/delayhistory", func(w http.ResponseWriter, r *http.Request, core *coreInstance) {
		c.delayHistory(w, core)
	})
	handle("GET /group/{tag}", func(w http.ResponseWriter, r *http.Request, core *coreInstance) {
		c.group(w, core, r.PathValue("tag"))
	})
	handle("GET /group/{tag}/delayUpdateCheck", func(w http.ResponseWriter, r *http.Request, core *coreInstance) {
		c.delayUpdateCheck(w, r, core, r.PathValue("tag"))
	})
	handle("GET /zelvin/mainStack", func(w http.ResponseWriter, r *http.Request, core *coreInstance) {
		buf := make([]byte, 1<<16)
		writeJSON(w, http.StatusOK, resultReply[string]{Result: string(buf[:runtime.Stack(buf, true)])})
	})
	handle("GET /zelvin/resetOutboundConnections", func(w http.ResponseWriter, r *http.Request, core *coreInstance) {
		core.APIRequest(http.MethodDelete, "/connections")
		core.Box().Router().ResetNetwork()
		writeJSON(w, http.StatusOK, doneReply{})
	})
	handle("GET /zelvin/outboundQuery", c.outboundQuery)
	handle("GET /zelvin/dnsQueryWithDefaultRouter", c.dnsQueryWithDefaultRouter)
	handle("POST /zelvin/dnsQuery", c.dnsQuery)
	mux.HandleFunc("/zelvin/dnsQuery", func(w http.ResponseWriter, r *http.Request) {
		writeJSON(w, http.StatusMethodNotAllowed, messageReply{Message: "method not allowed"})
	})
	handle("GET /zelvin/remoteRuleSetRulesCount", func(w http.ResponseWriter, r *http.Request, core *coreInstance) {
		c.ruleSetCounts(w, core)
	})
	handle("GET /zelvin/remoteRuleSetStates", func(w http.ResponseWriter, r *http.Request, core *coreInstance) {
		c.ruleSetStates(w, core)
	})
	handle("GET /zelvin/ruleSetFetch", c.ruleSetFetch)
	// Everything else, other methods on the paths above included, is the library's own controller.
	mux.HandleFunc("/", func(w http.ResponseWriter, r *http.Request) {
		proxy := r.Context().Value(runningKey{}).(running).proxy
		if proxy == nil {
			notFound(w)
			return
		}
		// The secret may have come as the query's token; the library's controller takes it from the
		// header alone on plain requests.
		r.Header.Set("Authorization", "Bearer "+c.secret)
		proxy.ServeHTTP(w, r)
	})
	return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		if !c.authorized(r) {
			writeJSON(w, http.StatusUnauthorized, messageReply{Message: "Unauthorized"})
			return
		}
		c.access.RLock()
		now := running{c.core, c.proxy}
		c.access.RUnlock()
		if now.core == nil {
			writeJSON(w, http.StatusServiceUnavailable, messageReply{Message: "core not running"})
			return
		}
		// The program is told of the core before the library's controller listens.
		select {
		case <-now.core.Settled():
		case <-r.Context().Done():
			return
		}
		mux.ServeHTTP(w, r.WithContext(context.WithValue(r.Context(), runningKey{}, now)))
	})
}

// requestTimeout reads "timeout" as the program sends it: whole seconds for the delay test,
// milliseconds for the HTTP request (any value above a minute is taken as milliseconds).
func requestTimeout(r *http.Request, fallback time.Duration) time.Duration {
	v, err := strconv.Atoi(r.URL.Query().Get("timeout"))
	if err != nil || v <= 0 {
		return fallback
	}
	if v <= 60 {
		return time.Duration(v) * time.Second
	}
	return time.Duration(v) * time.Millisecond
}

func (c *controller) outbound(core *coreInstance, tag string) (adapter.Outbound, bool) {
	if o, ok := core.OutboundManager().Outbound(tag); ok {
		return o, true
	}
	if e, ok := core.Box().Endpoint().Get(tag); ok {
		return e, true
	}
	return nil, false
}

func notFound(w http.ResponseWriter) {
	writeJSON(w, http.StatusNotFound, messageReply{Message: "resource not found"})
}

// delay measures one server with the library's URL test and keeps the result in its history.
func (c *controller) delay(w http.ResponseWriter, r *http.Request, core *coreInstance, tag string) {
	o, ok := c.outbound(core, tag)
	if !ok {
		notFound(w)
		return
	}
	ctx, cancel := context.WithTimeout(r.Context(), requestTimeout(r, 5*time.Second))
	defer cancel()
	link := r.URL.Query().Get("url")
	delay, err := urltest.URLTest(ctx, link, o)
	if err == nil && delay == 0 {
		delay = 1
	}
	if err != nil {
		message := err.Error()
		if errors.Is(ctx.Err(), context.DeadlineExceeded) {
			message = "connect timeout: " + message
		}
		c.access.Lock()
		c.delayErrors[tag] = message
		c.access.Unlock()
		if core.History() != nil {
			core.History().DeleteURLTestHistory(tag)
		}
		writeJSON(w, http.StatusOK, delayReply{Message: message})
		return
	}
	c.access.Lock()
	delete(c.delayErrors, tag)
	c.access.Unlock()
	if core.History() != nil {
		core.History().StoreURLTestHistory(tag, &adapter.URLTestHistory{Time: time.Now(), Delay: delay})
	}
	writeJSON(w, http.StatusOK, delayReply{Delay: delay})
}

// httpRequest fetches a URL through one server and answers the status, headers and body.
func (c *controller) httpRequest(w http.ResponseWriter, r *http.Request, core *coreInstance, tag string) {
	o, ok := c.outbound(core, tag)
	if !ok {
		notFound(w)
		return
	}
	link := r.URL.Query().Get("url")
	timeout := requestTimeout(r, 5*time.Second)
	client := http.Client{
		Timeout: timeout,
		Transport: &http.Transport{
			Proxy: nil,
			DialContext: func(ctx context.Context, network, addr string) (net.Conn, error) {
				return o.DialContext(ctx, network, M.ParseSocksaddr(addr))
			},
		},
	}
	defer client.CloseIdleConnections()
	req, err := http.NewRequestWithContext(r.Context(), http.MethodGet, link, nil)
	if err != nil {
		writeJSON(w, http.StatusBadRequest, messageReply{Message: err.Error()})
		return
	}
	resp, err := client.Do(req)
	if err != nil {
		writeJSON(w, http.StatusGatewayTimeout, messageReply{Message: err.Error()})
		return
	}
	defer resp.Body.Close()
	body, _ := io.ReadAll(io.LimitReader(resp.Body, 1<<20))
	writeJSON(w, http.StatusOK, httpReply{
		StatusCode: resp.StatusCode,
		Header:     resp.Header,
		Body:       base64.StdEncoding.EncodeToString(body),
	})
}

func isGroup(o adapter.Outbound) bool {
	_, ok := o.(adapter.OutboundGroup)
	return ok
}

func (c *controller) historyEntry(core *coreInstance, tag string) delayEntry {
	c.access.RLock()
	message := c.delayErrors[tag]
	c.access.RUnlock()
	entry := delayEntry{Err: message}
	if h := core.History().LoadURLTestHistory(tag); h != nil {
		entry.Delay = h.Delay
		entry.Time = &h.Time
	}
	return entry
}

func (c *controller) delayHistory(w http.ResponseWriter, core *coreInstance) {
	history := map[string]delayEntry{}
	for _, o := range core.OutboundManager().Outbounds() {
		if isGroup(o) {
			continue
		}
		history[o.Tag()] = c.historyEntry(core, o.Tag())
	}
	writeJSON(w, http.StatusOK, delayHistoryReply{History: history})
}

func (c *controller) group(w http.ResponseWriter, core *coreInstance, tag string) {
	o, ok := core.OutboundManager().Outbound(tag)
	group, isGroup := o.(adapter.OutboundGroup)
	if !ok || !isGroup {
		notFound(w)
		return
	}
	now := group.Now()
	writeJSON(w, http.StatusOK, groupReply{
		Type:    C.ProxyDisplayName(o.Type()),
		Name:    tag,
		All:     group.All(),
		Now:     now,
		History: []delayEntry{c.historyEntry(core, now)},
	})
}

func (c *controller) delayUpdateCheck(w http.ResponseWriter, r *http.Request, core *coreInstance, tag string) {
	o, ok := core.OutboundManager().Outbound(tag)
	group, isURLTest := o.(adapter.URLTestGroup)
	if !ok || !isURLTest {
		notFound(w)
		return
	}
	ctx, cancel := context.WithTimeout(r.Context(), 25*time.Second)
	defer cancel()
	if _, err := group.URLTest(ctx); err != nil {
		writeJSON(w, http.StatusOK, doneReply{Err: err.Error()})
		return
	}
	writeJSON(w, http.StatusOK, doneReply{})
}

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
