package main

import (
	"context"
	"crypto/subtle"
	"errors"
	"fmt"
	"net"
	"net/http"
	"net/http/httputil"
	"net/url"
	"runtime"
	"strconv"
	"sync"
	"time"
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
	handle("POST /zelvin/addOutbounds", c.addOutbounds)
	mux.HandleFunc("/zelvin/addOutbounds", func(w http.ResponseWriter, r *http.Request) {
		writeJSON(w, http.StatusMethodNotAllowed, messageReply{Message: "method not allowed"})
	})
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

func notFound(w http.ResponseWriter) {
	writeJSON(w, http.StatusNotFound, messageReply{Message: "resource not found"})
}
