package main

import (
	"github.com/sagernet/sing-box/common/trafficcontrol"
	"github.com/sagernet/sing/service"

	"zelvin/service/corerun"
)

// coreInstance is one run of the core with the service's parts that watch it: the owner search, the
// statistics database and the traffic figures.
type coreInstance struct {
	*corerun.Instance
	statistics *statisticsRecorder
	meter      *trafficMeter
	owners     *ownerFinder
}

func startCore(st corerun.Settings) (*coreInstance, error) {
	p, err := corerun.Prepare(st)
	if err != nil {
		return nil, err
	}
	return startPrepared(p)
}

// startPrepared starts a prepared core. The owner search joins the router's trackers before the
// library starts, so it sees the first connection; the rest watches a core that routes.
func startPrepared(p *corerun.Prepared) (*coreInstance, error) {
	core := &coreInstance{}
	instance, err := p.Start(func(c *corerun.Instance) {
		if c.Translated().FindProcess {
			core.owners = startOwnerFinder(c.Context(), c.Box().Router(), service.PtrFromContext[trafficcontrol.Manager](c.Context()))
		}
	})
	if err != nil {
		core.owners.close()
		return nil, err
	}
	core.Instance = instance
	core.statistics = startStatistics(core)
	core.meter = startTrafficMeter(core)
	return core, nil
}

// close ends the core: the library's start is ended and waited for, the traffic figures stop before
// the library's close, the statistics and the owner search after it.
func (c *coreInstance) close() {
	c.Stop()
	c.meter.close()
	c.Instance.Close()
	c.statistics.close()
	c.owners.close()
}
