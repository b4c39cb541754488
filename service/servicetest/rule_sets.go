package servicetest

import (
	"bytes"
	"fmt"
	"testing"

	"github.com/sagernet/sing-box/common/srs"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
)

// RuleSetBinary is a binary rule set of n domain rules.
func RuleSetBinary(t testing.TB, n int) []byte {
	t.Helper()
	rules := make([]option.HeadlessRule, n)
	for i := range rules {
		rules[i] = option.HeadlessRule{Type: C.RuleTypeDefault,
			DefaultOptions: option.DefaultHeadlessRule{Domain: []string{fmt.Sprintf("r%d.example", i)}}}
	}
	var out bytes.Buffer
	if err := srs.Write(&out, option.PlainRuleSet{Rules: rules}, C.RuleSetVersion3); err != nil {
		t.Fatal(err)
	}
	return out.Bytes()
}
