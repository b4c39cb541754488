package corerun

import (
	"context"

	box "github.com/sagernet/sing-box"
	"github.com/sagernet/sing-box/adapter"
	boxservice "github.com/sagernet/sing-box/adapter/service"
	"github.com/sagernet/sing-box/experimental/deprecated"
	"github.com/sagernet/sing-box/include"
	"github.com/sagernet/sing-box/log"
	"github.com/sagernet/sing/service"
)

// ListeningType is the service the core is given after its own ones. The library starts services
// after the inbounds, and their second stage after that of the router (its rules), the endpoints and
// the inbounds (the TUN stack): from there on a connection is routed as it will be, while the rest
// of the start (the library's controller, the groups' first tests, a collection of the garbage) still
// runs. The program is told the core is ready there.
const ListeningType = "zelvin-listening"

type listeningOptions struct{ reached func() }

type listeningService struct {
	tag     string
	reached func()
}

func (l *listeningService) Type() string { return ListeningType }
func (l *listeningService) Tag() string  { return l.tag }
func (l *listeningService) Close() error { return nil }

func (l *listeningService) Start(stage adapter.StartStage) error {
	if stage == adapter.StartStatePostStart && l.reached != nil {
		l.reached()
	}
	return nil
}

// BaseContext is the context a run of the library is built in: the library's registries with the
// listening service among them, and its notes on deprecated options going to the log at logPath.
func BaseContext(logPath string) context.Context {
	ctx := context.Background()
	ctx = service.ContextWith[deprecated.Manager](ctx, logDeprecated{logPath})
	services := include.ServiceRegistry()
	boxservice.Register[listeningOptions](services, ListeningType,
		func(ctx context.Context, logger log.ContextLogger, tag string, options listeningOptions) (adapter.Service, error) {
			return &listeningService{tag: tag, reached: options.reached}, nil
		})
	return box.Context(ctx, include.InboundRegistry(), include.OutboundRegistry(), include.EndpointRegistry(),
		include.DNSTransportRegistry(), services, include.CertificateProviderRegistry())
}
