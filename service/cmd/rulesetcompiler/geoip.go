package main

import (
	"bufio"
	"bytes"
	"encoding/csv"
	"encoding/json"
	"errors"
	"fmt"
	"io"
	"net/netip"
	"os"
	"path/filepath"
	"runtime"
	"sort"
	"strings"
	"sync"

	"github.com/sagernet/sing-box/common/srs"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"

	"go4.org/netipx"
)

type geoipInput struct {
	IPv4, IPv6, Codes string
}

// The ranges no country holds: this host, private networks, shared address space, link-local,
// documentation and benchmarking ranges, multicast and the reserved tail.
var privateRanges = []string{
	"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
	"192.0.0.0/24", "192.0.2.0/24", "192.88.99.0/24", "192.168.0.0/16", "198.18.0.0/15",
	"198.51.100.0/24", "203.0.113.0/24", "224.0.0.0/4", "240.0.0.0/4",
	"::/127", "::ffff:0:0/96", "64:ff9b:1::/48", "100::/64", "2001:db8::/32", "fc00::/7", "fe80::/10",
	"ff00::/8",
}

// compileGeoip writes <code>.srs for every listed code the tables hold, "private", and the subnet
// table; it answers how many rule sets it wrote. Each file is written beside its place and renamed,
// so an interrupted build never leaves a half file that the next build would take as done.
func compileGeoip(in geoipInput, outDir, subnetsPath string) (int, error) {
	codes, err := readCodes(in.Codes)
	if err != nil {
		return 0, err
	}
	builders := map[string]*netipx.IPSetBuilder{}
	for _, path := range []string{in.IPv4, in.IPv6} {
		if err := readTable(path, func(code string, r netipx.IPRange) {
			b := builders[code]
			if b == nil {
				b = new(netipx.IPSetBuilder)
				builders[code] = b
			}
			b.AddRange(r)
		}); err != nil {
			return 0, err
		}
	}
	private := new(netipx.IPSetBuilder)
	for _, text := range privateRanges {
		private.AddPrefix(netip.MustParsePrefix(text))
	}
	builders["private"] = private

	if err := os.MkdirAll(outDir, 0o755); err != nil {
		return 0, err
	}
	var present []string
	for _, code := range codes {
		if builders[code] != nil {
			present = append(present, code)
		}
	}
	// The writer compresses every file; that is most of the time, so the files are written side by
	// side.
	jobs := make(chan string)
	failures := make(chan error, len(present))
	// The widest IPv4 range of each code once adjacent rows are merged, for its subnet.
	widest := map[string]netipx.IPRange{}
	var widestAccess sync.Mutex
	var workers sync.WaitGroup
	for range runtime.GOMAXPROCS(0) {
		workers.Add(1)
		go func() {
			defer workers.Done()
			for code := range jobs {
				set, err := builders[code].IPSet()
				if err == nil {
					err = writeIPRuleSet(filepath.Join(outDir, code+".srs"), set)
				}
				if err == nil && code != "private" {
					var wide netipx.IPRange
					for _, r := range set.Ranges() {
						if rangeSize4(r) > rangeSize4(wide) {
							wide = r
						}
					}
					if wide.IsValid() {
						widestAccess.Lock()
						widest[code] = wide
						widestAccess.Unlock()
					}
				}
				if err != nil {
					failures <- fmt.Errorf("%s: %w", code, err)
				}
			}
		}()
	}
	for _, code := range present {
		jobs <- code
	}
	close(jobs)
	workers.Wait()
	close(failures)
	if err := <-failures; err != nil {
		return 0, err
	}
	written := len(present)
	if err := writeSubnets(subnetsPath, codes, widest); err != nil {
		return 0, err
	}
	return written, nil
}

// One code a line, as the program reads the list: CRLF or LF, blanks trimmed, empty lines skipped.
func readCodes(path string) ([]string, error) {
	file, err := os.Open(path)
	if err != nil {
		return nil, err
	}
	defer file.Close()
	var codes []string
	scanner := bufio.NewScanner(file)
	for scanner.Scan() {
		if code := strings.TrimSpace(scanner.Text()); code != "" {
			codes = append(codes, code)
		}
	}
	return codes, scanner.Err()
}

// Rows "first,last,CC"; the code is taken in lower case, as the code list holds it.
func readTable(path string, add func(string, netipx.IPRange)) error {
	file, err := os.Open(path)
	if err != nil {
		return err
	}
	defer file.Close()
	rows := csv.NewReader(file)
	rows.FieldsPerRecord = 3
	rows.ReuseRecord = true
	for {
		fields, err := rows.Read()
		if err == io.EOF {
			return nil
		}
		var malformed *csv.ParseError
		if errors.As(err, &malformed) {
			return fmt.Errorf("%s:%d: want first,last,code", path, malformed.Line)
		}
		if err != nil {
			return err
		}
		from, err1 := netip.ParseAddr(strings.TrimSpace(fields[0]))
		to, err2 := netip.ParseAddr(strings.TrimSpace(fields[1]))
		r := netipx.IPRangeFrom(from, to)
		if err1 != nil || err2 != nil || !r.IsValid() {
			line, _ := rows.FieldPos(0)
			return fmt.Errorf("%s:%d: not an address range", path, line)
		}
		add(strings.ToLower(strings.TrimSpace(fields[2])), r)
	}
}

func rangeSize4(r netipx.IPRange) uint64 {
	if !r.IsValid() || !r.From().Is4() {
		return 0
	}
	from, to := r.From().As4(), r.To().As4()
	value := func(a [4]byte) uint64 {
		return uint64(a[0])<<24 | uint64(a[1])<<16 | uint64(a[2])<<8 | uint64(a[3])
	}
	return value(to) - value(from) + 1
}

func writeIPRuleSet(path string, set *netipx.IPSet) error {
	prefixes := set.Prefixes()
	cidrs := make([]string, len(prefixes))
	for i, p := range prefixes {
		cidrs[i] = p.String()
	}
	ruleSet := option.PlainRuleSet{Rules: []option.HeadlessRule{{
		Type:           C.RuleTypeDefault,
		DefaultOptions: option.DefaultHeadlessRule{IPCIDR: cidrs},
	}}}
	var content bytes.Buffer
	// Address rules need nothing newer than the first version, which every core reads.
	if err := srs.Write(&content, ruleSet, C.RuleSetVersion1); err != nil {
		return fmt.Errorf("%s: %w", path, err)
	}
	return writeReplacing(path, content.Bytes())
}

// The first /24 of each code's widest IPv4 range, in code-list order; the keys are lower case.
func writeSubnets(path string, codes []string, widest map[string]netipx.IPRange) error {
	type entry struct {
		IPv4 string `json:"ipv4"`
	}
	var out bytes.Buffer
	out.WriteString("{")
	first := true
	listed := append([]string(nil), codes...)
	sort.SliceStable(listed, func(i, j int) bool { return listed[i] < listed[j] })
	for _, code := range listed {
		r, ok := widest[code]
		if !ok {
			continue
		}
		prefix, err := r.From().Prefix(24)
		if err != nil {
			return err
		}
		key, _ := json.Marshal(code)
		value, _ := json.Marshal(entry{IPv4: prefix.String()})
		if !first {
			out.WriteString(",")
		}
		first = false
		fmt.Fprintf(&out, "\n  %s: %s", key, value)
	}
	out.WriteString("\n}\n")
	return writeReplacing(path, out.Bytes())
}

func writeReplacing(path string, content []byte) error {
	if err := os.MkdirAll(filepath.Dir(path), 0o755); err != nil {
		return err
	}
	temporary := path + ".part"
	if err := os.WriteFile(temporary, content, 0o644); err != nil {
		return err
	}
	return os.Rename(temporary, path)
}
