package main

import (
	"bytes"
	"os"

	"github.com/sagernet/sing-box/common/srs"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing/common/json"
)

// compileSource turns a rule set in the core's JSON source form into its binary form, at the
// version the source names.
func compileSource(sourcePath, outputPath string) error {
	content, err := os.ReadFile(sourcePath)
	if err != nil {
		return err
	}
	source, err := json.UnmarshalExtended[option.PlainRuleSetCompat](content)
	if err != nil {
		return err
	}
	var out bytes.Buffer
	if err := srs.Write(&out, source.Options, source.Version); err != nil {
		return err
	}
	return writeReplacing(outputPath, out.Bytes())
}
