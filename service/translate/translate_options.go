package translate

import (
	"context"
	"runtime"
	"strconv"
	"sync"
	"sync/atomic"

	"github.com/sagernet/sing-box/option"
	sjson "github.com/sagernet/sing/common/json"

	"zelvin/service/jsonfast"
)

// ParseOptions turns translated configuration into the library's options, as the library reads its
// own configuration files.
func ParseOptions(ctx context.Context, config map[string]any) (option.Options, error) {
	if outbounds := ListAt(config, "outbounds"); len(outbounds) >= spreadOutboundsFrom {
		if options, ok := parseSpread(ctx, config, outbounds); ok {
			return options, nil
		}
	}
	content, err := jsonfast.Encode(nil, config)
	if err != nil {
		return option.Options{}, err
	}
	return sjson.UnmarshalExtendedContext[option.Options](ctx, content)
}

// From this many servers on, the servers are read on every CPU.
const spreadOutboundsFrom = 512

// parseSpread reads the servers of a large configuration each by itself, on every CPU, with the
// library's own reader of a server, and the rest of the configuration as the library reads it. The
// library reads a server from its own text alone, so the outcome is the same; a configuration it
// refuses is left to the reading as a whole, which names the place as the library does.
func parseSpread(ctx context.Context, config map[string]any, outbounds []any) (option.Options, bool) {
	rest := make(map[string]any, len(config))
	for key, value := range config {
		if key != "outbounds" {
			rest[key] = value
		}
	}
	content, err := jsonfast.Encode(nil, rest)
	if err != nil {
		return option.Options{}, false
	}
	options, err := sjson.UnmarshalExtendedContext[option.Options](ctx, content)
	if err != nil {
		return option.Options{}, false
	}
	parsed := make([]option.Outbound, len(outbounds))
	var next atomic.Int64
	var failed atomic.Bool
	var readers sync.WaitGroup
	for range runtime.GOMAXPROCS(0) {
		readers.Add(1)
		go func() {
			defer readers.Done()
			for !failed.Load() {
				i := int(next.Add(1) - 1)
				if i >= len(outbounds) {
					return
				}
				text, err := jsonfast.Encode(nil, outbounds[i])
				if err == nil {
					err = parsed[i].UnmarshalJSONContext(ctx, text)
				}
				if err != nil {
					failed.Store(true)
				}
			}
		}()
	}
	readers.Wait()
	if failed.Load() || !uniqueTags(parsed, options.Endpoints) {
		return option.Options{}, false
	}
	options.Outbounds = parsed
	return options, true
}

// uniqueTags checks the servers' tags as the library checks them when it reads a whole configuration.
func uniqueTags(outbounds []option.Outbound, endpoints []option.Endpoint) bool {
	tags := make([]string, 0, len(outbounds)+len(endpoints))
	for _, outbound := range outbounds {
		tags = append(tags, outbound.Tag)
	}
	count := len(tags)
	for _, endpoint := range endpoints {
		tags = append(tags, endpoint.Tag)
	}
	seen := make(map[string]bool, len(tags))
	for i, tag := range tags {
		// An untagged one is named by its place in its own list.
		if tag == "" && i < count {
			tag = strconv.Itoa(i)
		} else if tag == "" {
			tag = strconv.Itoa(i - count)
		}
		if seen[tag] {
			return false
		}
		seen[tag] = true
	}
	return true
}
