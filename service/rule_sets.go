package main

import (
	"bytes"
	"crypto/sha256"
	"net/http"
	"strings"
	"time"

	"github.com/sagernet/sing-box/adapter"
	"github.com/sagernet/sing-box/common/srs"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing/common/json"
	"github.com/sagernet/sing/service/filemanager"
)

// The library keeps a remote rule set's rules and update time to itself. What it took is still in the
// open: the download it keeps in the cache file (with the time it was fetched), else the file it
// started from. The figures are read from there, the way the library reads them. The program keeps
// the cache file on whenever it names a remote set; without one, a downloaded set reads as not
// downloaded, and its rules are counted from its starting file alone.

// remoteRuleSet is one remote rule set of the running configuration.
type remoteRuleSet struct {
	tag     string
	options option.RuleSet
}

func remoteRuleSets(core *coreInstance) []remoteRuleSet {
	var sets []remoteRuleSet
	for _, rs := range core.options.Route.RuleSet {
		if rs.Type != C.RuleSetTypeRemote {
			continue
		}
		// One entry may stand for several sets, one per tag.
		for _, tag := range rs.Tag {
			if _, running := core.instance.Router().RuleSet(tag); running {
				sets = append(sets, remoteRuleSet{tag: tag, options: rs})
			}
		}
	}
	return sets
}

// cached answers the download the cache file keeps for the set, nil when there is none or it came
// from another address (the library refetches then).
func (rs remoteRuleSet) cached(cacheFile adapter.CacheFile) *adapter.SavedBinary {
	if cacheFile == nil {
		return nil
	}
	saved := cacheFile.LoadRuleSet(rs.tag)
	if saved == nil {
		return nil
	}
	hash := sha256.Sum256([]byte(strings.ReplaceAll(rs.options.RemoteOptions.URL, C.RuleSetTagPlaceholder, rs.tag)))
	if len(saved.URLHash) > 0 && !bytes.Equal(saved.URLHash, hash[:]) {
		return nil
	}
	return saved
}

// ruleCount answers how many rules the set holds: those of its cached download, else of the file it
// started from; 0 when neither can be read.
func (rs remoteRuleSet) ruleCount(core *coreInstance, cacheFile adapter.CacheFile) int {
	var content []byte
	if saved := rs.cached(cacheFile); saved != nil {
		content = saved.Content
	} else if initial := rs.options.RemoteOptions.InitialPath; initial != "" {
		path := filemanager.BasePath(core.ctx, strings.ReplaceAll(initial, C.RuleSetTagPlaceholder, rs.tag))
		read, err := filemanager.ReadFile(core.ctx, path)
		if err != nil {
			return 0
		}
		content = read
	}
	if content == nil {
		return 0
	}
	var compat option.PlainRuleSetCompat
	var err error
	switch rs.options.Format {
	case C.RuleSetFormatSource:
		compat, err = json.UnmarshalExtended[option.PlainRuleSetCompat](content)
	case C.RuleSetFormatBinary:
		compat, err = srs.Read(bytes.NewReader(content), false)
	default:
		return 0
	}
	if err != nil {
		return 0
	}
	plain, err := compat.Upgrade()
	if err != nil {
		return 0
	}
	return len(plain.Rules)
}

func (c *controller) ruleSetCounts(w http.ResponseWriter, core *coreInstance) {
	cacheFile := core.cacheFile()
	result := map[string]int{}
	for _, rs := range remoteRuleSets(core) {
		result[rs.tag] = rs.ruleCount(core, cacheFile)
	}
	writeJSON(w, http.StatusOK, map[string]any{"result": result})
}

// ruleSetStates answers when each set was last downloaded. A set the library started from its
// initial file has not been downloaded yet.
func (c *controller) ruleSetStates(w http.ResponseWriter, core *coreInstance) {
	cacheFile := core.cacheFile()
	cached := map[string]string{}
	failed := map[string]string{}
	for _, rs := range remoteRuleSets(core) {
		var updated time.Time
		if saved := rs.cached(cacheFile); saved != nil {
			updated = saved.LastUpdated
		}
		if updated.IsZero() {
			failed[rs.tag] = "not downloaded"
			continue
		}
		cached[rs.tag] = updated.Format("2006-01-02T15:04:05.000")
	}
	writeJSON(w, http.StatusOK, map[string]any{"cached": cached, "failed": failed})
}
