package translate

import (
	"os"
	"path/filepath"
	"strings"
	"testing"

	box "github.com/sagernet/sing-box"
	"github.com/sagernet/sing-box/common/srs"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
)

// Every configuration the program's builder writes (its golden files) must be taken by the library
// after translation, and built into a core.
func TestProgramConfigurationsBuildAfterTranslation(t *testing.T) {
	files, _ := filepath.Glob("../../tests/core/fixtures/config/*.json")
	if len(files) == 0 {
		t.Fatal("no golden configurations found")
	}
	for _, file := range files {
		t.Run(strings.TrimSuffix(filepath.Base(file), ".json"), func(t *testing.T) {
			content, err := os.ReadFile(file)
			if err != nil {
				t.Fatal(err)
			}
			dir := t.TempDir()
			tr, err := Translate(content, dir)
			if err != nil {
				t.Fatalf("translate: %v", err)
			}
			writeLocalRuleSets(t, tr.Config)
			ctx := libraryContext(filepath.Join(dir, "core.log"))
			options, err := ParseOptions(ctx, tr.Config)
			if err != nil {
				t.Fatalf("parse: %v", err)
			}
			// The golden files name fixed ports; the build must not depend on them being free.
			options.Experimental.ClashAPI = nil
			options.Experimental.CacheFile = nil
			instance, err := box.New(box.Options{Context: ctx, Options: options})
			if err != nil {
				t.Fatalf("build: %v", err)
			}
			instance.Close()
			// The program writes the library's current form of every option it uses.
			if notes, _ := os.ReadFile(filepath.Join(dir, "core.log")); len(notes) > 0 {
				t.Errorf("the core notes deprecated options:\n%s", notes)
			}
			for _, w := range tr.Warnings {
				if strings.Contains(w, "the core does not know") || strings.Contains(w, "left out") {
					t.Errorf("the program writes what the core cannot use: %s", w)
				}
			}
		})
	}
}

// writeLocalRuleSets puts a one-rule binary rule set wherever the configuration names a local one.
func writeLocalRuleSets(t *testing.T, config map[string]any) {
	for _, r := range ListAt(ObjectAt(config, "route"), "rule_set") {
		rs, _ := r.(map[string]any)
		if TextAt(rs, "type") != "local" {
			continue
		}
		path := TextAt(rs, "path")
		if err := os.MkdirAll(filepath.Dir(path), 0o700); err != nil {
			t.Fatal(err)
		}
		f, err := os.Create(path)
		if err != nil {
			t.Fatal(err)
		}
		rule := option.HeadlessRule{Type: C.RuleTypeDefault, DefaultOptions: option.DefaultHeadlessRule{Domain: []string{"example.com"}}}
		if err := srs.Write(f, option.PlainRuleSet{Rules: []option.HeadlessRule{rule}}, C.RuleSetVersion3); err != nil {
			t.Fatal(err)
		}
		f.Close()
	}
}
