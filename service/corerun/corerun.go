// Package corerun is one run of the library: the configuration read, translated and built, started
// and told ready at the stage where connections are routed as they will be, and closed; the
// library's notes and the service's own errors go into the core's log.
package corerun

import (
	"context"
	"encoding/json"
	"errors"
	"fmt"
	"io"
	"net"
	"net/http"
	"net/url"
	"os"
	"runtime/debug"
	"sync"
	"time"

	box "github.com/sagernet/sing-box"
	"github.com/sagernet/sing-box/adapter"
	"github.com/sagernet/sing-box/common/urltest"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing/service"

	"zelvin/service/translate"
)

// Settings is the part of "service.json" the service reads.
type Settings struct {
	ControlPort int    `json:"control_port"`
	BaseDir     string `json:"base_dir"`
	WorkDir     string `json:"work_dir"`
	CacheDir    string `json:"cache_dir"`
	CorePath    string `json:"core_path"`
	LogPath     string `json:"log_path"`
	ErrPath     string `json:"err_path"`
	Secret      string `json:"secret"`
}

// Prepared is a configuration that was read, translated and built, not yet started.
type Prepared struct {
	settings   Settings
	translated *translate.Translated
	options    option.Options
	ctx        context.Context
	cancel     context.CancelFunc
	instance   *box.Box
	apiAddress string
	// listening closes once every inbound listens and all that routes a connection has started.
	listening     chan struct{}
	listeningOnce sync.Once
}

// Instance is one running library instance with the private controller the service fronts.
type Instance struct {
	*Prepared
	history *urltest.HistoryStorage
	// When the core the program connected started; a reload keeps it, as the connection goes on.
	Started time.Time
	// settled closes once the library's start is over, startErr its outcome.
	settled  chan struct{}
	startErr error
}

// configuredPorts are the ports the configuration's inbounds and the controller will bind.
func configuredPorts(config map[string]any, controlPort int) map[int]bool {
	ports := map[int]bool{controlPort: true}
	for _, i := range translate.ListAt(config, "inbounds") {
		if inbound, ok := i.(map[string]any); ok {
			if n, ok := inbound["listen_port"].(json.Number); ok {
				if v, err := n.Int64(); err == nil {
					ports[int(v)] = true
				}
			}
		}
	}
	return ports
}

// freeLoopbackAddress answers a free loopback address for the library's private controller, never
// one of the ports the configuration binds itself a moment later.
func freeLoopbackAddress(taken map[int]bool) (string, error) {
	for attempt := 0; attempt < 32; attempt++ {
		l, err := net.Listen("tcp", "127.0.0.1:0")
		if err != nil {
			return "", err
		}
		address := l.Addr().(*net.TCPAddr)
		l.Close()
		if !taken[address.Port] {
			return address.String(), nil
		}
	}
	return "", fmt.Errorf("no free loopback port")
}

// Prepare reads the configuration "service.json" names, translates it and builds the library's
// instance from it.
func Prepare(st Settings) (*Prepared, error) {
	content, err := os.ReadFile(st.CorePath)
	if err != nil {
		return nil, fmt.Errorf("read core config: %w", err)
	}
	tr, err := translate.TranslateChecked(content, st.WorkDir, false)
	if err != nil {
		return nil, fmt.Errorf("read core config: %w", err)
	}
	ctx := BaseContext(st.LogPath)
	p := &Prepared{settings: st, translated: tr}
	checked := false
	// A server the library still refuses while building (a protocol left out of this build, a value it
	// cannot use) is left out like those the translation found, unless it is the one the user chose.
	for attempt := 0; ; attempt++ {
		var failed serverFailure
		var unreadable readFailure
		if err := p.build(ctx); err == nil {
			break
		} else if errors.As(err, &unreadable) && !checked {
			// Some server the library cannot read: the translation finds which, each by itself.
			checked = true
			if tr, err = translate.TranslateChecked(content, st.WorkDir, true); err != nil {
				return nil, fmt.Errorf("read core config: %w", err)
			}
			p.translated = tr
		} else if errors.As(err, &failed) && attempt <= len(p.options.Outbounds)+len(p.options.Endpoints) {
			warnings, err := translate.LeaveOutOne(tr.Config, failed.tag, failed.why)
			tr.Warnings = append(tr.Warnings, warnings...)
			if err != nil {
				return nil, fmt.Errorf("create service: %w", err)
			}
		} else {
			return nil, err
		}
	}
	WriteWarnings(st.LogPath, tr.Warnings)
	return p, nil
}

// serverFailure is a build that failed on one server the configuration can do without.
type serverFailure struct{ tag, why, text string }

func (f serverFailure) Error() string { return f.text }

// readFailure is a configuration the library's parser refused.
type readFailure struct{ text string }

func (f readFailure) Error() string { return f.text }

// build reads the translated configuration into the library's options and builds the core from them.
func (p *Prepared) build(ctx context.Context) error {
	st, tr := p.settings, p.translated
	options, err := translate.ParseOptions(ctx, tr.Config)
	if err != nil {
		return readFailure{fmt.Sprintf("read core config: %s", translate.NameIndexes(err.Error(), tr.Config))}
	}
	if options.Log == nil {
		options.Log = &option.LogOptions{}
	}
	if st.LogPath != "" && !options.Log.Disabled {
		options.Log.Output = st.LogPath
	}
	options.Log.DisableColor = true
	if options.Experimental == nil {
		options.Experimental = &option.ExperimentalOptions{}
	}
	if st.ControlPort > 0 {
		// The library's controller listens privately; the service answers on control_port itself, so
		// the controller stays up across reloads and the program's own paths sit beside it.
		p.apiAddress, err = freeLoopbackAddress(configuredPorts(tr.Config, st.ControlPort))
		if err != nil {
			return fmt.Errorf("start clash api server: %w", err)
		}
		api := options.Experimental.ClashAPI
		if api == nil {
			api = &option.ClashAPIOptions{}
		}
		api.ExternalController = p.apiAddress
		api.ExternalUI = ""
		api.Secret = st.Secret
		options.Experimental.ClashAPI = api
	} else {
		options.Experimental.ClashAPI = nil
	}
	p.listening, p.listeningOnce = make(chan struct{}), sync.Once{}
	options.Services = append(options.Services, option.Service{Type: ListeningType, Tag: ListeningType,
		Options: &listeningOptions{reached: func() { p.listeningOnce.Do(func() { close(p.listening) }) }}})
	p.options = options
	p.ctx, p.cancel = context.WithCancel(service.ExtendContext(ctx))
	p.instance, err = box.New(box.Options{Context: p.ctx, Options: options})
	if err != nil {
		p.cancel()
		text := fmt.Sprintf("create service: %s", translate.NameIndexes(err.Error(), tr.Config))
		if tag, why, ok := translate.FailedServer(err, options); ok {
			return serverFailure{tag: tag, why: why, text: text}
		}
		return errors.New(text)
	}
	return nil
}

// Start starts the library. joining runs just before it, on the built instance: what must see every
// connection from the first joins there. A failed start has ended the instance.
func (p *Prepared) Start(joining func(*Instance)) (*Instance, error) {
	// The running core keeps its own objects: of the configuration only the DNS section is asked for
	// later, and of the options the rule sets. A text the library's reader left in its copy of the file
	// would keep the whole file in memory. They go before the start, whose end collects the garbage
	// and sets how far the memory may grow from what is still held then.
	p.translated.Config = map[string]any{"dns": p.translated.Config["dns"]}
	kept := option.Options{}
	if p.options.Route != nil {
		kept.Route = &option.RouteOptions{RuleSet: p.options.Route.RuleSet}
	}
	p.options = kept
	// The translation's maps and texts and the options read from them are garbage now; collected and
	// given back here, the service holds at its readiness what the running core holds, instead of the
	// peak of a large configuration's reading until the library's own collection after the start.
	debug.FreeOSMemory()
	core := &Instance{Prepared: p, history: service.PtrFromContext[urltest.HistoryStorage](p.ctx),
		settled: make(chan struct{})}
	if joining != nil {
		joining(core)
	}
	finished := make(chan error, 1)
	go func() { finished <- p.instance.Start() }()
	select {
	case <-p.listening:
		go func() {
			core.startErr = <-finished
			if core.startErr != nil {
				core.startErr = fmt.Errorf("start service: %w", core.startErr)
			}
			close(core.settled)
		}()
	case err := <-finished:
		if err != nil {
			// The library closed what it had started.
			p.cancel()
			return nil, fmt.Errorf("start service: %w", err)
		}
		close(core.settled)
	}
	core.Started = time.Now()
	return core, nil
}

// WaitStarted waits for the rest of the library's start and answers its outcome. A core whose start
// failed is closed by the library; the service still closes its own parts.
func (c *Instance) WaitStarted() error {
	<-c.settled
	return c.startErr
}

// Stop is the first half of the end: the instance's context goes first, as the library's own command
// does it, so work the library started and still waits on (the DHCP servers fetched at start, which
// waits seconds on a network where nothing answers) ends at once instead of holding the close. The
// library's start may still run its last stages; Stop waits for them.
func (c *Instance) Stop() {
	c.cancel()
	<-c.settled
}

// Close is the second half: the library's close, its error in the core's log.
func (c *Instance) Close() {
	WriteError(c.settings.LogPath, "close", c.instance.Close())
}

// OutboundManager is the library's list of servers.
func (c *Instance) OutboundManager() adapter.OutboundManager { return c.instance.Outbound() }

// Context is the instance's context, which carries the library's services.
func (p *Prepared) Context() context.Context { return p.ctx }

// Box is the library instance.
func (p *Prepared) Box() *box.Box { return p.instance }

// Settings are the service's settings the core was prepared with.
func (p *Prepared) Settings() Settings { return p.settings }

// Translated is what the service keeps of the configuration; of a started core, its DNS section only.
func (p *Prepared) Translated() *translate.Translated { return p.translated }

// Options are the library's options; of a started core, its rule sets only.
func (p *Prepared) Options() option.Options { return p.options }

// APIAddress is the private loopback address of the library's controller, "" without one.
func (p *Prepared) APIAddress() string { return p.apiAddress }

// Cancel ends the context of a core that will not start.
func (p *Prepared) Cancel() { p.cancel() }

// Settled closes once the library's start is over, whatever its outcome.
func (c *Instance) Settled() <-chan struct{} { return c.settled }

// History is the library's record of the groups' tests.
func (c *Instance) History() *urltest.HistoryStorage { return c.history }

// CacheFile is the library's cache file, nil while the configuration keeps none.
func (c *Instance) CacheFile() adapter.CacheFile {
	return service.FromContext[adapter.CacheFile](c.ctx)
}

// APIRequest asks the library's own controller.
func (c *Instance) APIRequest(method, path string) (int, []byte, error) {
	if c.apiAddress == "" {
		return 0, nil, fmt.Errorf("no controller")
	}
	target := url.URL{Scheme: "http", Host: c.apiAddress, Path: path}
	req, err := http.NewRequest(method, target.String(), nil)
	if err != nil {
		return 0, nil, err
	}
	req.Header.Set("Authorization", "Bearer "+c.settings.Secret)
	client := http.Client{Timeout: 3 * time.Second, Transport: &http.Transport{Proxy: nil}}
	resp, err := client.Do(req)
	if err != nil {
		return 0, nil, err
	}
	defer resp.Body.Close()
	body, err := io.ReadAll(resp.Body)
	return resp.StatusCode, body, err
}
