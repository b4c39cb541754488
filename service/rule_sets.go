package main

import (
	"bytes"
	"context"
	"crypto/sha256"
	"errors"
	"fmt"
	"io"
	"net/http"
	"net/url"
	"os"
	"path/filepath"
	"strings"
	"time"

	"github.com/sagernet/sing-box/adapter"
	"github.com/sagernet/sing-box/common/srs"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing/common/json"
	"github.com/sagernet/sing/service"
	"github.com/sagernet/sing/service/filemanager"

	"zelvin/service/corerun"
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
	for _, rs := range core.Options().Route.RuleSet {
		if rs.Type != C.RuleSetTypeRemote {
			continue
		}
		// One entry may stand for several sets, one per tag.
		for _, tag := range rs.Tag {
			if _, running := core.Box().Router().RuleSet(tag); running {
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
		path := filemanager.BasePath(core.Context(), strings.ReplaceAll(initial, C.RuleSetTagPlaceholder, rs.tag))
		read, err := filemanager.ReadFile(core.Context(), path)
		if err != nil {
			return 0
		}
		content = read
	}
	if content == nil {
		return 0
	}
	plain, err := readRuleSet(content, rs.options.Format)
	if err != nil {
		return 0
	}
	return len(plain.Rules)
}

// readRuleSet reads a rule set's content the way the library loads it.
func readRuleSet(content []byte, format string) (option.PlainRuleSet, error) {
	var compat option.PlainRuleSetCompat
	var err error
	switch format {
	case C.RuleSetFormatSource:
		compat, err = json.UnmarshalExtended[option.PlainRuleSetCompat](content)
	case C.RuleSetFormatBinary:
		compat, err = srs.Read(bytes.NewReader(content), false)
	default:
		return option.PlainRuleSet{}, fmt.Errorf("unknown rule-set format %q", format)
	}
	if err != nil {
		return option.PlainRuleSet{}, err
	}
	return compat.Upgrade()
}

// The largest rule set the program fetches; the biggest published sets are a few megabytes.
const ruleSetFetchLimit = 64 << 20

const ruleSetFetchTimeout = 60 * time.Second

// ruleSetFetch downloads a rule set the program left out of the running configuration, through the
// outbound it names ("detour": the chosen server, or the direct outbound), and answers its content
// only when it reads as a whole rule set of the format asked for, so the program never keeps half
// a download.
func (c *controller) ruleSetFetch(w http.ResponseWriter, r *http.Request, core *coreInstance) {
	query := r.URL.Query()
	address := query.Get("url")
	parsed, err := url.Parse(address)
	if err != nil || (parsed.Scheme != "http" && parsed.Scheme != "https") || parsed.Host == "" {
		writeJSON(w, http.StatusBadRequest, messageReply{Message: "not a download address: " + address})
		return
	}
	format := query.Get("format")
	if format == "" {
		format = C.RuleSetFormatBinary
	}
	detour := query.Get("detour")
	if detour != "" {
		if _, ok := core.OutboundManager().Outbound(detour); !ok {
			writeJSON(w, http.StatusBadRequest, messageReply{Message: "outbound not found: " + detour})
			return
		}
	}
	content, err := fetchRuleSet(r.Context(), core, address, detour, format)
	if err != nil {
		// The program hears only that it failed; the core's log keeps why.
		corerun.WriteWarnings(core.Settings().LogPath, []string{"rule-set fetch " + address + ": " + err.Error()})
		writeJSON(w, http.StatusBadGateway, messageReply{Message: err.Error()})
		return
	}
	w.Header().Set("Content-Type", "application/octet-stream")
	w.WriteHeader(http.StatusOK)
	w.Write(content)
}

func fetchRuleSet(ctx context.Context, core *coreInstance, address, detour, format string) ([]byte, error) {
	manager := service.FromContext[adapter.HTTPClientManager](core.Context())
	if manager == nil {
		return nil, errors.New("the core has no HTTP client")
	}
	transport, err := manager.ResolveTransport(core.Context(), core.Box().LogFactory().NewLogger("rule-set"),
		option.HTTPClientOptions{DialerOptions: option.DialerOptions{Detour: detour}, DisableEmptyDirectCheck: true})
	if err != nil {
		return nil, err
	}
	defer transport.CloseIdleConnections()
	ctx, cancel := context.WithTimeout(ctx, ruleSetFetchTimeout)
	defer cancel()
	request, err := http.NewRequestWithContext(ctx, http.MethodGet, address, nil)
	if err != nil {
		return nil, err
	}
	response, err := (&http.Client{Transport: transport}).Do(request)
	if err != nil {
		return nil, err
	}
	defer response.Body.Close()
	if response.StatusCode != http.StatusOK {
		return nil, errors.New("unexpected status: " + response.Status)
	}
	content, err := io.ReadAll(io.LimitReader(response.Body, ruleSetFetchLimit+1))
	if err != nil {
		return nil, err
	}
	if len(content) > ruleSetFetchLimit {
		return nil, fmt.Errorf("larger than %d MB", ruleSetFetchLimit>>20)
	}
	if response.ContentLength >= 0 && int64(len(content)) != response.ContentLength {
		return nil, fmt.Errorf("cut short at %d of %d bytes", len(content), response.ContentLength)
	}
	if _, err := readRuleSet(content, format); err != nil {
		return nil, fmt.Errorf("not a %s rule set: %w", format, err)
	}
	return content, nil
}

// fetchedByProgram answers when the program fetched the file the set started from, zero when it
// started from none of the program's downloads. The program keeps those below the profile folder's
// "rule_sets" and writes each only whole, so its time is the download's.
func (rs remoteRuleSet) fetchedByProgram(core *coreInstance) time.Time {
	initial := rs.options.RemoteOptions.InitialPath
	if initial == "" || core.Settings().BaseDir == "" {
		return time.Time{}
	}
	kept := filepath.Join(core.Settings().BaseDir, "rule_sets") + string(filepath.Separator)
	if !strings.HasPrefix(filepath.Clean(initial), kept) {
		return time.Time{}
	}
	info, err := os.Stat(initial)
	if err != nil || info.Size() == 0 {
		return time.Time{}
	}
	return info.ModTime()
}

func (c *controller) ruleSetCounts(w http.ResponseWriter, core *coreInstance) {
	cacheFile := core.CacheFile()
	result := map[string]int{}
	for _, rs := range remoteRuleSets(core) {
		result[rs.tag] = rs.ruleCount(core, cacheFile)
	}
	writeJSON(w, http.StatusOK, resultReply[map[string]int]{Result: result})
}

// ruleSetStates answers when each set was last downloaded. A set the library started from its
// initial file has not been downloaded yet.
func (c *controller) ruleSetStates(w http.ResponseWriter, core *coreInstance) {
	cacheFile := core.CacheFile()
	cached := map[string]string{}
	failed := map[string]string{}
	for _, rs := range remoteRuleSets(core) {
		var updated time.Time
		if saved := rs.cached(cacheFile); saved != nil {
			updated = saved.LastUpdated
		}
		if updated.IsZero() {
			updated = rs.fetchedByProgram(core)
		}
		if updated.IsZero() {
			failed[rs.tag] = "not downloaded"
			continue
		}
		cached[rs.tag] = updated.Format("2006-01-02T15:04:05.000")
	}
	writeJSON(w, http.StatusOK, ruleSetStatesReply{Cached: cached, Failed: failed})
}
