package translate

import (
	"net/http"
	"net/http/httptest"
	"os"
	"path/filepath"
	"testing"

	box "github.com/sagernet/sing-box"

	"zelvin/service/jsonfast"
	"zelvin/service/servicetest"
)

// Each remote rule set is downloaded through the client of the server it named, and a set that named
// none through the default client, which goes where the library would have sent it: the route's final.
func TestRuleSetsNameTheirHTTPClients(t *testing.T) {
	const servers = `"outbounds":[{"type":"socks","tag":"proxy","server":"127.0.0.1","server_port":1},
		{"type":"direct","tag":"direct_out","connect_timeout":"5s"},{"type":"direct","tag":"bare"}]`
	remote := func(tag, more string) string {
		return `{"type":"remote","tag":"` + tag + `","format":"binary","url":"http://127.0.0.1:1/s.srs"` + more + `}`
	}
	cases := []struct {
		name, config string
		expect       map[string]string // path → JSON text of the value after translation ("null": gone)
		warning      string
	}{
		{name: "sets of one server share its client, the default goes through the final",
			config: `{` + servers + `,"route":{"final":"proxy","rule_set":[` +
				remote("a", `,"download_detour":"direct_out"`) + `,` + remote("b", `,"download_detour":"direct_out"`) + `,` +
				remote("c", `,"download_detour":"proxy"`) + `,` + remote("d", ``) + `]}}`,
			expect: map[string]string{
				"route.rule_set.0.download_detour": `null`,
				"route.rule_set.0.http_client":     `"rule-set download via direct_out"`,
				"route.rule_set.1.http_client":     `"rule-set download via direct_out"`,
				"route.rule_set.2.http_client":     `"rule-set download via proxy"`,
				"route.rule_set.3.http_client":     `null`,
				"route.default_http_client":        `"rule-set download via proxy"`,
				"http_clients": `[{"detour":"direct_out","tag":"rule-set download via direct_out"},` +
					`{"detour":"proxy","tag":"rule-set download via proxy"}]`,
			}},
		{name: "a direct server without settings is the client's own dialing",
			config: `{` + servers + `,"route":{"rule_set":[` + remote("a", `,"download_detour":"bare"`) + `]}}`,
			expect: map[string]string{
				"route.rule_set.0.http_client": `"rule-set download"`,
				"route.default_http_client":    `"rule-set download via proxy"`,
				"http_clients":                 `[{"tag":"rule-set download"},{"detour":"proxy","tag":"rule-set download via proxy"}]`,
			}},
		{name: "the configuration's own clients and default are kept, their names left free",
			config: `{` + servers + `,"http_clients":[{"tag":"rule-set download via proxy","detour":"direct_out"}],
				"route":{"default_http_client":"rule-set download via proxy","rule_set":[` +
				remote("a", `,"download_detour":"proxy"`) + `,` + remote("b", `,"http_client":"rule-set download via proxy"`) + `]}}`,
			expect: map[string]string{
				"route.rule_set.0.http_client": `"rule-set download via proxy 2"`,
				"route.rule_set.1.http_client": `"rule-set download via proxy"`,
				"route.default_http_client":    `"rule-set download via proxy"`,
				"http_clients": `[{"detour":"direct_out","tag":"rule-set download via proxy"},` +
					`{"detour":"proxy","tag":"rule-set download via proxy 2"}]`,
			}},
		{name: "a set naming both forms keeps its client",
			config: `{` + servers + `,"route":{"rule_set":[` +
				remote("a", `,"download_detour":"proxy","http_client":{"detour":"direct_out"}`) + `]}}`,
			expect: map[string]string{
				"route.rule_set.0.download_detour": `null`,
				"route.rule_set.0.http_client":     `{"detour":"direct_out"}`,
			},
			warning: `rule set "a": "download_detour" goes, as it names an "http_client" too`},
		{name: "without remote sets nothing is added",
			config: `{` + servers + `,"route":{"rule_set":[{"type":"local","tag":"l","format":"binary","path":"/l.srs"}]}}`,
			expect: map[string]string{"http_clients": `null`, "route.default_http_client": `null`}},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			tr, err := Translate([]byte(c.config), "")
			if err != nil {
				t.Fatalf("translate: %v", err)
			}
			for path, want := range c.expect {
				if got := asJSON(pathValue(tr.Config, path)); got != want {
					t.Errorf("%s = %s, want %s", path, got, want)
				}
			}
			found := c.warning == ""
			for _, w := range tr.Warnings {
				found = found || w == c.warning
			}
			if !found {
				t.Errorf("no warning %q in %q", c.warning, tr.Warnings)
			}
		})
	}
}

// The library downloads every set through the clients named for it, at its start, and notes nothing
// as deprecated on the way.
func TestRuleSetsDownloadThroughTheirClientsWithoutDeprecatedForms(t *testing.T) {
	sets := httptest.NewServer(http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		w.Write(servicetest.RuleSetBinary(t, 2))
	}))
	defer sets.Close()
	remote := func(tag, detour string) map[string]any {
		set := map[string]any{"type": "remote", "tag": tag, "format": "binary", "url": sets.URL + "/" + tag + ".srs"}
		if detour != "" {
			set["download_detour"] = detour
		}
		return set
	}
	config := map[string]any{
		"log": map[string]any{"disabled": true},
		"outbounds": []any{map[string]any{"type": "direct", "tag": "direct_out", "connect_timeout": "5s"},
			map[string]any{"type": "direct", "tag": "bare"}},
		"route": map[string]any{"final": "direct_out",
			"rule_set": []any{remote("through", "direct_out"), remote("bare", "bare"), remote("default", "")},
			"rules":    []any{map[string]any{"rule_set": []any{"through", "bare", "default"}, "outbound": "direct_out"}}},
	}
	content, _ := jsonfast.Encode(nil, config)
	tr, err := Translate(content, "")
	if err != nil {
		t.Fatalf("translate: %v", err)
	}
	logPath := filepath.Join(t.TempDir(), "core.log")
	ctx := libraryContext(logPath)
	options, err := ParseOptions(ctx, tr.Config)
	if err != nil {
		t.Fatalf("parse: %v", err)
	}
	instance, err := box.New(box.Options{Context: ctx, Options: options})
	if err != nil {
		t.Fatalf("build: %v", err)
	}
	defer instance.Close()
	if err := instance.Start(); err != nil {
		t.Fatalf("start: %v", err)
	}
	for _, tag := range []string{"through", "bare", "default"} {
		set, ok := instance.Router().RuleSet(tag)
		if !ok || set.String() == "" {
			t.Errorf("rule set %q was not downloaded", tag)
		}
	}
	if notes, _ := os.ReadFile(logPath); len(notes) > 0 {
		t.Errorf("the core notes deprecated options:\n%s", notes)
	}
}
