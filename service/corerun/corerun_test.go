package corerun

import (
	"encoding/json"
	"os"
	"path/filepath"
	"strings"
	"testing"

	"zelvin/service/servicetest"
	"zelvin/service/translate"
)

// Every server the program's outbound model writes, one beside a good server: the core takes it, or
// leaves it out with a line naming it, and the start goes on.
func TestEveryWrittenServerReachesTheCore(t *testing.T) {
	files, _ := filepath.Glob("../../tests/core/fixtures/outbound/*.json")
	if len(files) == 0 {
		t.Fatal("no written servers found")
	}
	for _, file := range files {
		t.Run(strings.TrimSuffix(filepath.Base(file), ".json"), func(t *testing.T) {
			content, err := os.ReadFile(file)
			if err != nil {
				t.Fatal(err)
			}
			var fixture struct{ In, Out map[string]any }
			if err := json.Unmarshal(content, &fixture); err != nil {
				t.Fatal(err)
			}
			written := fixture.Out
			if written == nil {
				written = fixture.In
			}
			tag := translate.TextAt(written, "tag")
			dir := t.TempDir()
			config := map[string]any{"outbounds": []any{written, map[string]any{"type": "direct", "tag": "direct_out"}},
				"route": map[string]any{"final": "direct_out"}}
			configPath := filepath.Join(dir, "config.json")
			if b, _ := json.Marshal(config); os.WriteFile(configPath, b, 0o600) != nil {
				t.Fatal("cannot write the configuration")
			}
			p, err := Prepare(Settings{CorePath: configPath, WorkDir: dir, LogPath: filepath.Join(dir, "core.log")})
			if err != nil {
				t.Fatalf("the start fails for a server beside the chosen one: %v", err)
			}
			defer func() { p.instance.Close(); p.cancel() }()
			kept := len(p.options.Outbounds) == 2
			for _, w := range p.translated.Warnings {
				if strings.Contains(w, "left out") && !strings.Contains(w, `server "`+tag+`"`) {
					t.Errorf("a line about a server left out does not name it: %q", w)
				}
			}
			if !kept && !strings.Contains(strings.Join(p.translated.Warnings, "\n"), `server "`+tag+`" left out`) {
				t.Errorf("server %q left out without a word: %q", tag, p.translated.Warnings)
			}
		})
	}
}

// A start error of the library names the server as the user knows it, never by its index.
func TestStartErrorsNameTheServer(t *testing.T) {
	dir := t.TempDir()
	configPath := filepath.Join(dir, "config.json")
	config := `{"outbounds":[{"type":"direct","tag":"direct_out"},{"type":"naive","tag":"Paris","server":"127.0.0.1","server_port":1,
		"username":"u","password":"p","tls":{"enabled":true}}],"route":{"final":"Paris"}}`
	if err := os.WriteFile(configPath, []byte(config), 0o600); err != nil {
		t.Fatal(err)
	}
	_, err := Prepare(Settings{CorePath: configPath, WorkDir: dir})
	if err == nil || !strings.Contains(err.Error(), `server "Paris"`) || strings.Contains(err.Error(), "[1]") {
		t.Fatalf("want a start error naming the server, got %v", err)
	}
}

// The start reads the whole configuration once and looks at each server by itself only when that
// fails: either way it leaves out and warns about exactly what the translation on its own does.
func TestTheStartFitsAsTheTranslationDoes(t *testing.T) {
	for _, c := range []struct{ name, config string }{
		{"every server readable", servicetest.ProfileWith("hk-1", `,{"type":"socks","tag":"odd","server":"127.0.0.1","server_port":1080,"x_other":1}`, "")},
		{"a server with a value the library cannot read", servicetest.ProfileWith("hk-1", `,{"type":"socks","tag":"odd","server":"127.0.0.1","server_port":70000}`, "")},
		{"that server chosen", servicetest.ProfileWith("odd", `,{"type":"socks","tag":"odd","server":"127.0.0.1","server_port":70000}`, "")},
	} {
		t.Run(c.name, func(t *testing.T) {
			dir := t.TempDir()
			path := filepath.Join(dir, "config.json")
			if err := os.WriteFile(path, []byte(c.config), 0o600); err != nil {
				t.Fatal(err)
			}
			want, wantErr := translate.Translate([]byte(c.config), dir)
			p, err := Prepare(Settings{CorePath: path, WorkDir: dir})
			if (err == nil) != (wantErr == nil) || (err != nil && !strings.Contains(err.Error(), wantErr.Error())) {
				t.Fatalf("the start answers %v, the translation %v", err, wantErr)
			}
			if err != nil {
				return
			}
			defer func() { p.instance.Close(); p.cancel() }()
			if got := strings.Join(p.translated.Warnings, "\n"); got != strings.Join(want.Warnings, "\n") {
				t.Errorf("the start warns\n%s\nthe translation\n%s", got, strings.Join(want.Warnings, "\n"))
			}
		})
	}
}
