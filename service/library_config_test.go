package main

import (
	"bytes"
	"os"
	"path/filepath"
	"strings"
	"testing"

	"github.com/sagernet/sing-box/option"
	sjson "github.com/sagernet/sing/common/json"

	"zelvin/service/corerun"
	"zelvin/service/servicetest"
)

// The printed configuration is what the benchmarks run the library alone on; read by the library, it
// must give the options the service's own start builds the library from, but for the controller's
// private port and secret, which are new each time.
func TestTheLibraryConfigurationIsWhatTheStartBuilds(t *testing.T) {
	refused := map[string]any{"type": "shadowsocks", "tag": "odd", "server": "127.0.0.1", "server_port": 1,
		"method": "no-such-method", "password": "p"}
	socks := map[string]any{"type": "socks", "tag": "S", "server": "127.0.0.1", "server_port": 1080}
	cases := []struct {
		name        string
		config      func(mixed int) map[string]any
		controlPort bool
	}{
		{name: "the program's configuration, with a server the library refuses while building",
			config: func(mixed int) map[string]any {
				c := programsRoute(clientConfig(mixed, []map[string]any{socks, refused}, "http://127.0.0.1:9/"))
				c["experimental"].(map[string]any)["clash_api"] = map[string]any{"external_ui": "ui", "default_mode": "rule"}
				return c
			}, controlPort: true},
		{name: "no controller and the log off",
			config: func(mixed int) map[string]any {
				c := clientConfig(mixed, []map[string]any{socks}, "http://127.0.0.1:9/")
				c["log"] = map[string]any{"disabled": true}
				return c
			}},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			dir := t.TempDir()
			controlPort := 0
			if c.controlPort {
				controlPort = servicetest.FreePort(t, "tcp")
			}
			writeServiceFiles(t, dir, controlPort, c.config(servicetest.FreePort(t, "tcp")))
			st, err := readSettings(filepath.Join(dir, "service.json"))
			if err != nil {
				t.Fatal(err)
			}
			printed, err := libraryRunConfiguration(st)
			if err != nil {
				t.Fatal(err)
			}
			if log, _ := os.ReadFile(st.LogPath); len(log) > 0 {
				t.Errorf("the print wrote to the core's log: %s", log)
			}
			ctx := corerun.BaseContext("")
			got, err := sjson.UnmarshalExtendedContext[option.Options](ctx, printed)
			if err != nil {
				t.Fatalf("the library cannot read the print: %v\n%s", err, printed)
			}
			p, err := corerun.Prepare(st)
			if err != nil {
				t.Fatal(err)
			}
			defer p.Cancel()
			want := p.Options()
			// A text cannot say it; a log in a file has no colours either way.
			got.Log.DisableColor = want.Log.DisableColor
			services := want.Services[:0]
			for _, s := range want.Services {
				if s.Type != corerun.ListeningType {
					services = append(services, s)
				}
			}
			want.Services = services
			if (got.Experimental.ClashAPI == nil) != (want.Experimental.ClashAPI == nil) {
				t.Fatalf("controller printed %v, started %v", got.Experimental.ClashAPI, want.Experimental.ClashAPI)
			}
			if api := got.Experimental.ClashAPI; api != nil {
				if api.Secret == "" || api.Secret == st.Secret || !strings.HasPrefix(api.ExternalController, "127.0.0.1:") {
					t.Errorf("controller printed at %q with secret %q", api.ExternalController, api.Secret)
				}
				api.ExternalController, api.Secret = want.Experimental.ClashAPI.ExternalController, want.Experimental.ClashAPI.Secret
			}
			gotText, err := sjson.MarshalContext(ctx, got)
			if err != nil {
				t.Fatal(err)
			}
			wantText, err := sjson.MarshalContext(ctx, want)
			if err != nil {
				t.Fatal(err)
			}
			if !bytes.Equal(gotText, wantText) {
				t.Errorf("printed:\n%s\nstarted:\n%s", gotText, wantText)
			}
			if c.controlPort && bytes.Contains(gotText, []byte(`"odd"`)) {
				t.Errorf("the refused server is in the print: %s", gotText)
			}
		})
	}
}
