package translate

import (
	"fmt"
	"strings"
	"testing"

	"github.com/sagernet/sing-box/option"
	sjson "github.com/sagernet/sing/common/json"

	"zelvin/service/jsonfast"
)

// A large configuration is read server by server on every CPU; the library's options, and the text of
// a refusal, are what its reading of the whole configuration gives.
func TestServersReadOneByOneAsTheWhole(t *testing.T) {
	ctx := libraryContext("")
	servers := func(count int, edit func(i int, server map[string]any)) map[string]any {
		outbounds := make([]any, count)
		for i := range outbounds {
			server := map[string]any{"type": "vless", "tag": fmt.Sprintf("s%d", i), "server": "127.0.0.1",
				"server_port": int64(1000 + i), "uuid": "0b8f5c8e-6f49-4b6c-9d0e-3b9a1f0a2c11"}
			switch i % 4 {
			case 1:
				server = map[string]any{"type": "shadowsocks", "tag": fmt.Sprintf("s%d", i), "server": "127.0.0.1",
					"server_port": int64(1000 + i), "method": "aes-128-gcm", "password": "pw"}
			case 2:
				server["tls"] = map[string]any{"enabled": true, "server_name": "x.example"}
				server["transport"] = map[string]any{"type": "ws", "path": "/ws"}
			case 3:
				server = map[string]any{"type": "selector", "tag": fmt.Sprintf("s%d", i), "outbounds": []any{"s0"}}
			}
			if edit != nil {
				edit(i, server)
			}
			outbounds[i] = server
		}
		return map[string]any{"log": map[string]any{"level": "info"}, "outbounds": outbounds,
			"inbounds": []any{map[string]any{"type": "mixed", "tag": "in", "listen": "127.0.0.1", "listen_port": int64(1080)}},
			"route":    map[string]any{"final": "s0"}}
	}
	whole := func(config map[string]any) (option.Options, error) {
		content, _ := jsonfast.Encode(nil, config)
		return sjson.UnmarshalExtendedContext[option.Options](ctx, content)
	}
	for _, c := range []struct {
		name   string
		config map[string]any
	}{
		{"servers of several kinds", servers(2*spreadOutboundsFrom, nil)},
		{"a server with a key the library lacks", servers(2*spreadOutboundsFrom, func(i int, s map[string]any) {
			if i == spreadOutboundsFrom+5 {
				s["no_such_key"] = true
			}
		})},
		{"a port that is no number", servers(2*spreadOutboundsFrom, func(i int, s map[string]any) {
			if i == 700 {
				s["server_port"] = "eighty"
			}
		})},
		{"two servers of one tag", servers(2*spreadOutboundsFrom, func(i int, s map[string]any) {
			if i == 900 {
				s["tag"] = "s4"
			}
		})},
	} {
		t.Run(c.name, func(t *testing.T) {
			want, wantErr := whole(c.config)
			// A refused configuration is read once more as a whole; any other is read server by server.
			if _, spread := parseSpread(ctx, c.config, ListAt(c.config, "outbounds")); spread != (wantErr == nil) {
				t.Errorf("read server by server: %v, the whole reading refuses it: %v", spread, wantErr)
			}
			got, err := ParseOptions(ctx, c.config)
			if fmt.Sprint(err) != fmt.Sprint(wantErr) {
				t.Fatalf("refusal %q, the whole reading gives %q", err, wantErr)
			}
			if err != nil {
				return
			}
			gotText, _ := sjson.MarshalContext(ctx, got)
			wantText, _ := sjson.MarshalContext(ctx, want)
			if string(gotText) != string(wantText) {
				t.Errorf("options differ from the whole reading:\n%.300s\n%.300s", gotText, wantText)
			}
			if len(got.Outbounds) != 2*spreadOutboundsFrom || !strings.Contains(string(gotText), `"s1023"`) {
				t.Errorf("%d servers read", len(got.Outbounds))
			}
		})
	}
}
