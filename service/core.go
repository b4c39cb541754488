package main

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

	"zelvin/service/translate"

	box "github.com/sagernet/sing-box"
	"github.com/sagernet/sing-box/adapter"
	boxservice "github.com/sagernet/sing-box/adapter/service"
	"github.com/sagernet/sing-box/common/trafficcontrol"
	"github.com/sagernet/sing-box/common/urltest"
	"github.com/sagernet/sing-box/experimental/deprecated"
	"github.com/sagernet/sing-box/include"
	"github.com/sagernet/sing-box/log"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing/service"
)

// preparedCore is a configuration that was read, translated and built, not yet started.
type preparedCore struct {
	settings   settings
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

// coreInstance is one running library instance with the private controller the service fronts.
type coreInstance struct {
	*preparedCore
	history    *urltest.HistoryStorage
	statistics *statisticsRecorder
	meter      *trafficMeter
	owners     *ownerFinder
	// When the core the program connected started; a reload keeps it, as the connection goes on.
	started time.Time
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

// logDeprecated puts the library's notes on deprecated options into the core's log: on standard error
// they would read as a failure to the program once the core is ready.
type logDeprecated struct{ path string }

func (l logDeprecated) ReportDeprecated(feature deprecated.Note) {
	writeWarnings(l.path, []string{feature.MessageWithLink()})
}

// listeningType is the service the core is given after its own ones. The library starts services
// after the inbounds, and their second stage after that of the router (its rules), the endpoints and
// the inbounds (the TUN stack): from there on a connection is routed as it will be, while the rest
// of the start (the library's controller, the groups' first tests, a collection of the garbage) still
// runs. The program is told the core is ready there.
const listeningType = "zelvin-listening"

type listeningOptions struct{ reached func() }

type listeningService struct {
	tag     string
	reached func()
}

func (l *listeningService) Type() string { return listeningType }
func (l *listeningService) Tag() string  { return l.tag }
func (l *listeningService) Close() error { return nil }

func (l *listeningService) Start(stage adapter.StartStage) error {
	if stage == adapter.StartStatePostStart && l.reached != nil {
		l.reached()
	}
	return nil
}

func baseContext(logPath string) context.Context {
	ctx := context.Background()
	ctx = service.ContextWith[deprecated.Manager](ctx, logDeprecated{logPath})
	services := include.ServiceRegistry()
	boxservice.Register[listeningOptions](services, listeningType,
		func(ctx context.Context, logger log.ContextLogger, tag string, options listeningOptions) (adapter.Service, error) {
			return &listeningService{tag: tag, reached: options.reached}, nil
		})
	return box.Context(ctx, include.InboundRegistry(), include.OutboundRegistry(), include.EndpointRegistry(),
		include.DNSTransportRegistry(), services, include.CertificateProviderRegistry())
}

func prepareCore(st settings) (*preparedCore, error) {
	content, err := os.ReadFile(st.CorePath)
	if err != nil {
		return nil, fmt.Errorf("read core config: %w", err)
	}
	tr, err := translate.TranslateChecked(content, st.WorkDir, false)
	if err != nil {
		return nil, fmt.Errorf("read core config: %w", err)
	}
	ctx := baseContext(st.LogPath)
	p := &preparedCore{settings: st, translated: tr}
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
	writeWarnings(st.LogPath, tr.Warnings)
	return p, nil
}

// serverFailure is a build that failed on one server the configuration can do without.
type serverFailure struct{ tag, why, text string }

func (f serverFailure) Error() string { return f.text }

// readFailure is a configuration the library's parser refused.
type readFailure struct{ text string }

func (f readFailure) Error() string { return f.text }

// build reads the translated configuration into the library's options and builds the core from them.
func (p *preparedCore) build(ctx context.Context) error {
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
	options.Services = append(options.Services, option.Service{Type: listeningType, Tag: listeningType,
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

// writeWarnings puts each translation warning as one line into the core's log, whatever its level,
// since each names something of the user's configuration that does not take effect.
func writeWarnings(path string, warnings []string) {
	writeLogLines(path, "WARN config", warnings)
}

// writeError puts an error of the core's that nothing else reports into its log.
func writeError(path, what string, err error) {
	if err != nil {
		writeLogLines(path, "ERROR core", []string{what + ": " + err.Error()})
	}
}

// writeLogLines appends the lines to the core's log in the library's own form, each after the time
// and `prefix` (the level and the part that speaks).
func writeLogLines(path, prefix string, lines []string) {
	if path == "" || len(lines) == 0 {
		return
	}
	f, err := os.OpenFile(path, os.O_CREATE|os.O_WRONLY|os.O_APPEND, 0o600)
	if err != nil {
		return
	}
	defer f.Close()
	stamp := time.Now().Format("-0700 2006-01-02 15:04:05")
	for _, line := range lines {
		fmt.Fprintf(f, "%s %s: %s\n", stamp, prefix, line)
	}
}

func (p *preparedCore) start() (*coreInstance, error) {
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
	core := &coreInstance{preparedCore: p, history: service.PtrFromContext[urltest.HistoryStorage](p.ctx),
		settled: make(chan struct{})}
	if p.translated.FindProcess {
		core.owners = startOwnerFinder(p.ctx, p.instance.Router(), service.PtrFromContext[trafficcontrol.Manager](p.ctx))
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
			core.owners.close()
			return nil, fmt.Errorf("start service: %w", err)
		}
		close(core.settled)
	}
	core.started = time.Now()
	core.statistics = startStatistics(core)
	core.meter = startTrafficMeter(core)
	return core, nil
}

// waitStarted waits for the rest of the library's start and answers its outcome. A core whose start
// failed is closed by the library; the service still closes its own parts with close.
func (c *coreInstance) waitStarted() error {
	<-c.settled
	return c.startErr
}

func startCore(st settings) (*coreInstance, error) {
	p, err := prepareCore(st)
	if err != nil {
		return nil, err
	}
	return p.start()
}

// close ends the library instance. Its context goes first, as the library's own command does it: work
// the library started and still waits on (the DHCP servers fetched at start, which waits seconds on a
// network where nothing answers) then ends at once instead of holding the close.
func (c *coreInstance) close() {
	c.cancel()
	// The library's start may still run its last stages; its close waits for them.
	<-c.settled
	c.meter.close()
	writeError(c.settings.LogPath, "close", c.instance.Close())
	c.statistics.close()
	c.owners.close()
}

func (c *coreInstance) outboundManager() adapter.OutboundManager { return c.instance.Outbound() }

// cacheFile is the library's cache file, nil while the configuration keeps none.
func (c *coreInstance) cacheFile() adapter.CacheFile {
	return service.FromContext[adapter.CacheFile](c.ctx)
}

// apiRequest asks the library's own controller.
func (c *coreInstance) apiRequest(method, path string) (int, []byte, error) {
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
