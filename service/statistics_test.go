package main

import (
	"encoding/json"
	"io"
	"net/http"
	"net/http/httptest"
	"net/url"
	"os"
	"os/exec"
	"path/filepath"
	"strconv"
	"strings"
	"syscall"
	"testing"
	"time"

	"zelvin/service/servicetest"
)

// sizedServer answers every request with size bytes, 20 ms late as a server some way off does: a
// connection to it is over some 20 ms after it opened, sooner than one search of every process on a
// busy machine.
func sizedServer(t *testing.T, size int) (*httptest.Server, int) {
	body := make([]byte, size)
	server := httptest.NewServer(http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		time.Sleep(20 * time.Millisecond)
		w.Write(body)
	}))
	t.Cleanup(server.Close)
	u, _ := url.Parse(server.URL)
	port, _ := strconv.Atoi(u.Port())
	return server, port
}

func sqliteQuery(t *testing.T, path, statement string) string {
	t.Helper()
	out, err := exec.Command("sqlite3", path, statement).CombinedOutput()
	if err != nil {
		t.Fatalf("%s: %v: %s", statement, err, out)
	}
	return strings.TrimSpace(string(out))
}

func TestStatisticsRecordTheRun(t *testing.T) {
	serviceExe(t)
	if _, err := exec.LookPath("sqlite3"); err != nil {
		t.Skip("the sqlite3 shell reads the database here")
	}
	socksA, socksB := servicetest.FreePort(t, "tcp"), servicetest.FreePort(t, "tcp")
	startPeer(t, map[string]any{"type": "socks", "tag": "in", "listen": "127.0.0.1", "listen_port": socksA})
	startPeer(t, map[string]any{"type": "socks", "tag": "in", "listen": "127.0.0.1", "listen_port": socksB})
	webA, portA := sizedServer(t, 300_000)
	webB, portB := sizedServer(t, 200_000)
	webC, portC := sizedServer(t, 100_000)
	mixed := servicetest.FreePort(t, "tcp")
	config := clientConfig(mixed, []map[string]any{
		{"type": "socks", "tag": "HK 01", "server": "127.0.0.1", "server_port": socksA},
		{"type": "socks", "tag": "JP 02", "server": "127.0.0.1", "server_port": socksB},
	}, webA.URL)
	config["route"] = map[string]any{"final": "urltest_out", "find_process": true, "rules": []any{
		map[string]any{"port": []any{portA}, "outbound": "HK 01", "name": "to-hk"},
		map[string]any{"port": []any{portB}, "outbound": "JP 02", "name": "to-jp"},
		map[string]any{"port": []any{portC}, "outbound": "direct_out", "name": "direct"}}}
	config["experimental"] = map[string]any{"statistics": map[string]any{"enabled": true, "path": "db.db", "data_desensitize": false, "cache_days": 7}}
	s := startService(t, config, mixed)

	proxy, _ := url.Parse("http://127.0.0.1:" + strconv.Itoa(mixed))
	client := http.Client{Timeout: 10 * time.Second, Transport: &http.Transport{Proxy: http.ProxyURL(proxy), DisableKeepAlives: true}}
	for _, web := range []*httptest.Server{webA, webB, webC} {
		resp, err := client.Get(web.URL + "/file")
		if err != nil {
			t.Fatal(err)
		}
		n, _ := resp.Body.Read(make([]byte, 1))
		for buf := make([]byte, 64<<10); n > 0; {
			n, _ = resp.Body.Read(buf)
		}
		resp.Body.Close()
	}
	// Until a sample tick has seen the three connections gone (a loaded machine may take a while).
	db := filepath.Join(s.dir, "db.db")
	ended := `SELECT COUNT(*) FROM records WHERE "end" IS NOT NULL AND destination_port IN (` +
		strconv.Itoa(portA) + "," + strconv.Itoa(portB) + "," + strconv.Itoa(portC) + ")"
	for deadline := time.Now().Add(30 * time.Second); ; time.Sleep(100 * time.Millisecond) {
		out, err := exec.Command("sqlite3", db, ended).CombinedOutput()
		if err == nil && strings.TrimSpace(string(out)) == "3" {
			break
		}
		if time.Now().After(deadline) {
			t.Fatalf("the finished connections were not recorded: %v %s", err, out)
		}
	}
	// No rule matches on the process, and still each of the three short connections is recorded with
	// this program's path: the service searches beside each connection from the moment it is routed.
	self, _ := os.Executable()
	processes := sqliteQuery(t, db, `SELECT '=' || process FROM records WHERE "end" IS NOT NULL AND destination_port IN (`+
		strconv.Itoa(portA)+","+strconv.Itoa(portB)+","+strconv.Itoa(portC)+")")
	if want := strings.Repeat("="+self+"\n", 3); processes+"\n" != want {
		t.Errorf("processes of the connections:\n%s\nthe system gives %s", processes, self)
	}
	s.stop()

	if runs := sqliteQuery(t, db, "SELECT COUNT(DISTINCT core_start) FROM records WHERE method = 'core:start'"); runs != "1" {
		t.Fatalf("runs: %s", runs)
	}
	sums := sqliteQuery(t, db, `SELECT chain0, rule0, SUM(download) FROM records WHERE "end" IS NOT NULL AND destination_port IN (`+
		strconv.Itoa(portA)+","+strconv.Itoa(portB)+","+strconv.Itoa(portC)+`) GROUP BY chain0 ORDER BY chain0`)
	lines := strings.Split(sums, "\n")
	want := []struct {
		chain, rule string
		size        int
	}{{"HK 01", "to-hk", 300_000}, {"JP 02", "to-jp", 200_000}, {"direct_out", "direct", 100_000}}
	if len(lines) != len(want) {
		t.Fatalf("per chain: %q", sums)
	}
	for i, w := range want {
		parts := strings.Split(lines[i], "|")
		got, _ := strconv.Atoi(parts[2])
		if parts[0] != w.chain || !strings.HasPrefix(parts[1], w.rule+" => ") || got < w.size || got > w.size+4096 {
			t.Errorf("%s: %q", w.chain, lines[i])
		}
	}
	// Each connection ends once; the totals of the last record cover the direct part.
	direct := sqliteQuery(t, db, "SELECT total_download_direct >= 100000, total_download >= 600000 FROM records ORDER BY id DESC LIMIT 1")
	if direct != "1|1" {
		t.Errorf("totals of the last record: %s", direct)
	}
	if open := sqliteQuery(t, db, `SELECT COUNT(*) FROM records WHERE method = '' AND "end" IS NULL AND upload_speed < 0`); open != "0" {
		t.Errorf("negative speeds: %s", open)
	}

	// The kept totals are the sums over the finished records, label by label.
	for _, c := range []struct{ kept, summed string }{
		{`SELECT process, upload, download, records FROM process_totals ORDER BY 1`,
			`SELECT process, SUM(upload), SUM(download), COUNT(*) FROM records WHERE "end" IS NOT NULL AND process != '' GROUP BY 1 ORDER BY 1`},
		{`SELECT host, destination_ip, upload, download, records FROM destination_totals ORDER BY 1, 2`,
			`SELECT host, destination_ip, SUM(upload), SUM(download), COUNT(*) FROM records WHERE "end" IS NOT NULL AND (host != '' OR destination_ip != '') GROUP BY 1, 2 ORDER BY 1, 2`},
		{`SELECT core_start FROM run_totals`, `SELECT core_start FROM records WHERE method = 'core:start'`},
		{minuteSamplesKept, minuteSamplesOfRecords},
	} {
		kept, summed := sqliteQuery(t, db, c.kept), sqliteQuery(t, db, c.summed)
		if kept != summed || kept == "" {
			t.Errorf("%s:\n%s\nwant\n%s", c.kept, kept, summed)
		}
	}
	// The three web servers share one address.
	if local := sqliteQuery(t, db, `SELECT download >= 600000 FROM destination_totals WHERE host = '' AND destination_ip = '127.0.0.1'`); local != "1" {
		t.Errorf("the loopback destination: %q", local)
	}
}

// A run's minute rows, and what they should be: each minute's first record by time and then by id.
const (
	minuteSamplesKept = `SELECT core_start, minute, persist, total_upload, total_download, total_upload_direct,
total_download_direct, goroutines, memory FROM minute_samples ORDER BY core_start, minute`
	minuteSamplesOfRecords = `SELECT core_start, substr(persist, 1, 16), persist, total_upload, total_download,
total_upload_direct, total_download_direct, goroutines, memory FROM records r WHERE id = (SELECT id FROM records
WHERE core_start = r.core_start AND substr(persist, 1, 16) = substr(r.persist, 1, 16) ORDER BY persist, id LIMIT 1)
ORDER BY core_start, persist`
)

// The minute rows hold, for every minute of the run, the values of its first record by time and
// then by id, also when a connection's closing reaches a later batch than the samples of its minute.
func TestStatisticsMinuteSamplesKeepEachMinutesFirstRecord(t *testing.T) {
	if _, err := exec.LookPath("sqlite3"); err != nil {
		t.Skip("the sqlite3 shell reads the database here")
	}
	path := filepath.Join(t.TempDir(), "db.db")
	r := &statisticsRecorder{coreStart: "2026-03-29 00:59:58.000"}
	if err := r.open(path); err != nil {
		t.Fatal(err)
	}
	defer r.db.close()
	sample := func(persist string) statisticsRow { return statisticsRow{persist: persist, method: "track:idle"} }
	closed := func(persist string) statisticsRow {
		return statisticsRow{persist: persist, end: persist, host: "a.test", rule: "r => route(proxy)", download: 5}
	}
	batches := []struct {
		rows  []statisticsRow
		state int64
	}{
		{[]statisticsRow{{persist: r.coreStart, method: "core:start"}}, 1},
		{[]statisticsRow{sample("2026-03-29 00:59:59.000")}, 2},
		// The tick's samples first; the minute turns within the batch.
		{[]statisticsRow{sample("2026-03-29 01:00:00.300"), sample("2026-03-29 01:00:00.300")}, 3},
		// A closing from before the last tick, in its minute: it is that minute's first record now.
		{[]statisticsRow{closed("2026-03-29 01:00:00.200"), sample("2026-03-29 01:00:01.300")}, 4},
		// The same time as the minute's first record: the one written first stays.
		{[]statisticsRow{closed("2026-03-29 01:00:00.200"), sample("2026-03-29 01:01:59.999")}, 5},
		{[]statisticsRow{sample("2026-03-29 01:02:00.000"), closed("2026-03-29 01:01:30.000")}, 6},
	}
	for _, b := range batches {
		s := b.state
		if err := r.writeBatch(b.rows, statisticsState{up: s, down: 10 * s, directUp: s, directDown: 2 * s, goroutines: s, memory: 100 * s}); err != nil {
			t.Fatal(err)
		}
	}
	r.insert.close()
	for _, stmt := range append(r.totals, r.minuteSamples) {
		stmt.close()
	}
	kept, first := sqliteQuery(t, path, minuteSamplesKept), sqliteQuery(t, path, minuteSamplesOfRecords)
	if kept != first {
		t.Errorf("minute rows:\n%s\nwant\n%s", kept, first)
	}
	run := r.coreStart + "|"
	want := run + "2026-03-29 00:59|2026-03-29 00:59:58.000|1|10|1|2|1|100\n" +
		run + "2026-03-29 01:00|2026-03-29 01:00:00.200|4|40|4|8|4|400\n" +
		run + "2026-03-29 01:01|2026-03-29 01:01:30.000|6|60|6|12|6|600\n" +
		run + "2026-03-29 01:02|2026-03-29 01:02:00.000|6|60|6|12|6|600"
	if kept != want {
		t.Errorf("minute rows:\n%s\nwant\n%s", kept, want)
	}
}

// A disk that runs full under the statistics database: the recording stops, the core goes on carrying
// traffic, and every connections answer after it says why, for the program to tell the user. The
// database holds every site the user visited: its files are the owner's alone.
func TestStatisticsOnAFullDiskSaySoAndStayOwnerOnly(t *testing.T) {
	serviceExe(t)
	volume := t.TempDir()
	if err := syscall.Mount("tmpfs", volume, "tmpfs", syscall.MS_NOSUID|syscall.MS_NODEV, "size=1m"); err != nil {
		t.Skip("cannot mount a small volume here: ", err)
	}
	t.Cleanup(func() { syscall.Unmount(volume, syscall.MNT_DETACH) })
	socks := servicetest.FreePort(t, "tcp")
	startPeer(t, map[string]any{"type": "socks", "tag": "in", "listen": "127.0.0.1", "listen_port": socks})
	web, _ := sizedServer(t, 1000)
	mixed := servicetest.FreePort(t, "tcp")
	config := clientConfig(mixed, []map[string]any{
		{"type": "socks", "tag": "HK 01", "server": "127.0.0.1", "server_port": socks}}, web.URL)
	db := filepath.Join(volume, "db.db")
	config["experimental"] = map[string]any{"statistics": map[string]any{"enabled": true, "path": db, "data_desensitize": false, "cache_days": 7}}
	s := startService(t, config, mixed)

	proxy, _ := url.Parse("http://127.0.0.1:" + strconv.Itoa(mixed))
	client := http.Client{Timeout: 10 * time.Second, Transport: &http.Transport{Proxy: http.ProxyURL(proxy), DisableKeepAlives: true}}
	fetch := func() error {
		resp, err := client.Get(web.URL + "/file")
		if err == nil {
			_, err = io.Copy(io.Discard, resp.Body)
			resp.Body.Close()
		}
		return err
	}
	if err := fetch(); err != nil {
		t.Fatal(err)
	}
	// Everything the volume has left goes to a filler; the next records find no room.
	filler, err := os.Create(filepath.Join(volume, "filler"))
	if err != nil {
		t.Fatal(err)
	}
	for page := make([]byte, 4096); ; {
		if _, err := filler.Write(page); err != nil {
			break
		}
	}
	filler.Close()
	deadline := time.Now().Add(30 * time.Second)
	failure := ""
	for failure == "" && time.Now().Before(deadline) {
		for i := 0; i < 20; i++ {
			if err := fetch(); err != nil {
				t.Fatalf("traffic stopped with the recording: %v", err)
			}
		}
		var answer map[string]any
		json.Unmarshal([]byte(s.command("/clashiApiConnections?includeConnections=false&")), &answer)
		failure, _ = answer["statisticsError"].(string)
	}
	if !strings.Contains(failure, "database or disk is full") {
		t.Fatalf("statisticsError: %q", failure)
	}
	for _, path := range []string{db, db + "-wal", db + "-shm"} {
		if info, err := os.Stat(path); err == nil && info.Mode().Perm() != 0o600 {
			t.Errorf("%s: mode %v", path, info.Mode().Perm())
		}
	}
	s.stop()
}

// A program other than the one that started the service: its first connection lasts long enough for
// the search of every process, and after it its short ones are named at once, as the processes that
// held the last connections are asked first.
func TestStatisticsNameAnotherProgramsShortConnections(t *testing.T) {
	serviceExe(t)
	curl, err := exec.LookPath("curl")
	if err != nil {
		t.Skip("curl makes the other program's connections here")
	}
	if _, err := exec.LookPath("sqlite3"); err != nil {
		t.Skip("the sqlite3 shell reads the database here")
	}
	if curl, err = filepath.EvalSymlinks(curl); err != nil {
		t.Fatal(err)
	}
	paced := httptest.NewServer(http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		for i := 0; i < 6; i++ {
			w.Write(make([]byte, 10<<10))
			w.(http.Flusher).Flush()
			time.Sleep(100 * time.Millisecond)
		}
	}))
	defer paced.Close()
	short, shortPort := sizedServer(t, 100_000)
	mixed := servicetest.FreePort(t, "tcp")
	config := clientConfig(mixed, []map[string]any{{"type": "direct", "tag": "S"}}, short.URL)
	config["route"].(map[string]any)["find_process"] = true
	config["experimental"] = map[string]any{"statistics": map[string]any{"enabled": true, "path": "db.db", "data_desensitize": false, "cache_days": 7}}
	s := startService(t, config, mixed)

	// Each answer ends its connection, so each address is a connection of its own.
	args := []string{"-sS", "-x", "socks5://127.0.0.1:" + strconv.Itoa(mixed), "-H", "Connection: close", paced.URL + "/p"}
	for i := 0; i < 3; i++ {
		args = append(args, short.URL+"/s"+strconv.Itoa(i))
	}
	for range 4 {
		args = append(args, "-o", "/dev/null")
	}
	if out, err := exec.Command(curl, args...).CombinedOutput(); err != nil {
		t.Fatalf("curl: %v %s", err, out)
	}
	db := filepath.Join(s.dir, "db.db")
	shortOnes := `SELECT '=' || process FROM records WHERE "end" IS NOT NULL AND destination_port = ` + strconv.Itoa(shortPort)
	for deadline := time.Now().Add(30 * time.Second); ; time.Sleep(100 * time.Millisecond) {
		out, err := exec.Command("sqlite3", db, shortOnes).CombinedOutput()
		if got := strings.Fields(string(out)); err == nil && len(got) == 3 {
			for _, process := range got {
				if process != "="+curl {
					t.Errorf("processes of the short connections: %q, want %s", got, curl)
					break
				}
			}
			break
		}
		if time.Now().After(deadline) {
			t.Fatalf("the short connections were not recorded: %v %s", err, out)
		}
	}
	s.stop()
}

// An automatic group whose first test has not come back names no choice yet, and the library lists the
// group itself as the server a connection reached while it dials the group's first member: the record
// and the connections list name that member.
func TestAConnectionBeforeTheGroupsFirstTestNamesTheServerItReached(t *testing.T) {
	serviceExe(t)
	if _, err := exec.LookPath("sqlite3"); err != nil {
		t.Skip("the sqlite3 shell reads the database here")
	}
	// The group's test address takes connections and never answers, so its first test stays out.
	silent, _ := silentServer(t)
	socks := servicetest.FreePort(t, "tcp")
	startPeer(t, map[string]any{"type": "socks", "tag": "in", "listen": "127.0.0.1", "listen_port": socks})
	web, port := sizedServer(t, 50_000)
	mixed := servicetest.FreePort(t, "tcp")
	config := clientConfig(mixed, []map[string]any{
		{"type": "socks", "tag": "HK 01", "server": "127.0.0.1", "server_port": socks},
		{"type": "socks", "tag": "JP 02", "server": "127.0.0.1", "server_port": servicetest.FreePort(t, "tcp")},
	}, "http://"+silent.Addr().String()+"/")
	config["experimental"] = map[string]any{"statistics": map[string]any{"enabled": true, "path": "db.db", "data_desensitize": false, "cache_days": 7}}
	s := startService(t, config, mixed)

	proxy, _ := url.Parse("http://127.0.0.1:" + strconv.Itoa(mixed))
	client := http.Client{Timeout: 10 * time.Second, Transport: &http.Transport{Proxy: http.ProxyURL(proxy), DisableKeepAlives: true}}
	resp, err := client.Get(web.URL + "/file")
	if err != nil {
		t.Fatal(err)
	}
	if n, _ := io.Copy(io.Discard, resp.Body); n != 50_000 {
		t.Fatalf("%d bytes through the group's first member", n)
	}
	resp.Body.Close()
	db := filepath.Join(s.dir, "db.db")
	query := `SELECT chain0 || '|' || chain1 FROM records WHERE "end" IS NOT NULL AND destination_port = ` + strconv.Itoa(port)
	for deadline := time.Now().Add(30 * time.Second); ; time.Sleep(100 * time.Millisecond) {
		out, err := exec.Command("sqlite3", db, query).CombinedOutput()
		if err == nil && strings.TrimSpace(string(out)) != "" {
			if got := strings.TrimSpace(string(out)); got != "HK 01|urltest_out" {
				t.Errorf("chain of the record: %q", got)
			}
			break
		}
		if time.Now().After(deadline) {
			t.Fatalf("the connection was not recorded: %v %s", err, out)
		}
	}
	s.stop()
}
