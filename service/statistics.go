package main

import (
	"os"
	"path/filepath"
	"runtime"
	"sync"
	"sync/atomic"
	"time"

	"github.com/sagernet/sing-box/adapter"
	"github.com/sagernet/sing-box/common/trafficcontrol"
	"github.com/sagernet/sing-box/common/urltest"
	C "github.com/sagernet/sing-box/constant"
	F "github.com/sagernet/sing/common/format"
	"github.com/sagernet/sing/service"

	"github.com/gofrs/uuid/v5"

	"zelvin/service/corerun"
	"zelvin/service/translate"
)

// The store's time form: UTC without a zone, which SQLite's date functions read as UTC and which
// sorts in time order as text.
const statisticsTimeLayout = "2006-01-02 15:04:05.000"

func statisticsTime(t time.Time) string { return t.UTC().Format(statisticsTimeLayout) }

const statisticsSchema = `CREATE TABLE IF NOT EXISTS records (id INTEGER PRIMARY KEY AUTOINCREMENT,
core_start TEXT NOT NULL, persist TEXT NOT NULL, "begin" TEXT, "end" TEXT, method TEXT NOT NULL DEFAULT '',
network TEXT NOT NULL DEFAULT '', protocol TEXT NOT NULL DEFAULT '', process TEXT NOT NULL DEFAULT '',
package TEXT NOT NULL DEFAULT '', source_ip TEXT NOT NULL DEFAULT '', source_port INTEGER,
host TEXT NOT NULL DEFAULT '', destination_ip TEXT NOT NULL DEFAULT '', destination_port INTEGER,
upload INTEGER NOT NULL DEFAULT 0, download INTEGER NOT NULL DEFAULT 0,
upload_speed INTEGER NOT NULL DEFAULT 0, download_speed INTEGER NOT NULL DEFAULT 0,
rule0 TEXT NOT NULL DEFAULT '', chain0 TEXT NOT NULL DEFAULT '', chain1 TEXT NOT NULL DEFAULT '',
total_upload INTEGER NOT NULL DEFAULT 0, total_download INTEGER NOT NULL DEFAULT 0,
total_upload_direct INTEGER NOT NULL DEFAULT 0, total_download_direct INTEGER NOT NULL DEFAULT 0,
goroutines INTEGER NOT NULL DEFAULT 0, memory INTEGER NOT NULL DEFAULT 0);
-- The program's run list, request pages and sum tables read through these.
CREATE INDEX IF NOT EXISTS records_run ON records (core_start, persist);
CREATE INDEX IF NOT EXISTS records_method ON records (method);
-- The trend charts list a run's rules by one probe per rule here, not by a visit of every sample.
CREATE INDEX IF NOT EXISTS records_rules ON records (core_start, rule0, persist);
CREATE INDEX IF NOT EXISTS records_process_sums ON records (core_start, process, persist, upload, download) WHERE "end" IS NOT NULL;
CREATE INDEX IF NOT EXISTS records_destination_sums ON records (core_start, host, destination_ip, persist, upload, download) WHERE "end" IS NOT NULL;
-- Totals of each run's finished records by process and by destination (with their number of
-- records), kept in the transaction that writes the records, so the program's sum tables read a row
-- per label plus the few records outside their window instead of every record. run_totals names the
-- runs whose totals are kept; a run without a row there (written by an older core) is summed from
-- its records.
CREATE TABLE IF NOT EXISTS run_totals (core_start TEXT PRIMARY KEY) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS process_totals (core_start TEXT NOT NULL, process TEXT NOT NULL,
upload INTEGER NOT NULL DEFAULT 0, download INTEGER NOT NULL DEFAULT 0, records INTEGER NOT NULL DEFAULT 0,
PRIMARY KEY (core_start, process)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS destination_totals (core_start TEXT NOT NULL, host TEXT NOT NULL, destination_ip TEXT NOT NULL,
upload INTEGER NOT NULL DEFAULT 0, download INTEGER NOT NULL DEFAULT 0, records INTEGER NOT NULL DEFAULT 0,
PRIMARY KEY (core_start, host, destination_ip)) WITHOUT ROWID;
-- The first record of each minute of a run (by persist, then by id), its time and the run's state
-- it carries, kept in the transaction that writes the records: the program's trend charts read a
-- month of a run as one row a minute instead of probing millions of samples. A run without rows here
-- (written by an older core) is read from its records.
CREATE TABLE IF NOT EXISTS minute_samples (core_start TEXT NOT NULL, minute TEXT NOT NULL, persist TEXT NOT NULL,
total_upload INTEGER NOT NULL DEFAULT 0, total_download INTEGER NOT NULL DEFAULT 0,
total_upload_direct INTEGER NOT NULL DEFAULT 0, total_download_direct INTEGER NOT NULL DEFAULT 0,
goroutines INTEGER NOT NULL DEFAULT 0, memory INTEGER NOT NULL DEFAULT 0,
PRIMARY KEY (core_start, minute)) WITHOUT ROWID;
-- The rule chart sums a run's finished connections by rule and minute from this index alone, in its order.
CREATE INDEX IF NOT EXISTS records_rule_sums ON records (core_start, rule0, substr(persist, 1, 16), persist, upload, download) WHERE "end" IS NOT NULL;`

// The totals statements: a run's first batch names it in run_totals, each batch adds to its labels.
const (
	statisticsRunTotals     = `INSERT OR IGNORE INTO run_totals (core_start) VALUES (?)`
	statisticsProcessTotals = `INSERT INTO process_totals (core_start, process, upload, download, records) VALUES (?,?,?,?,?)
ON CONFLICT (core_start, process) DO UPDATE SET upload = upload + excluded.upload, download = download + excluded.download,
records = records + excluded.records`
	statisticsDestinationTotals = `INSERT INTO destination_totals (core_start, host, destination_ip, upload, download, records) VALUES (?,?,?,?,?,?)
ON CONFLICT (core_start, host, destination_ip) DO UPDATE SET upload = upload + excluded.upload,
download = download + excluded.download, records = records + excluded.records`
	// A minute's row is replaced only by a record that sorts before it; on equal times the one
	// written first stays, as it has the lower id.
	statisticsMinuteSamples = `INSERT INTO minute_samples (core_start, minute, persist, total_upload, total_download,
total_upload_direct, total_download_direct, goroutines, memory) VALUES (?,?,?,?,?,?,?,?,?)
ON CONFLICT (core_start, minute) DO UPDATE SET persist = excluded.persist, total_upload = excluded.total_upload,
total_download = excluded.total_download, total_upload_direct = excluded.total_upload_direct,
total_download_direct = excluded.total_download_direct, goroutines = excluded.goroutines, memory = excluded.memory
WHERE excluded.persist < minute_samples.persist`
)

const statisticsInsert = `INSERT INTO records (core_start, persist, "begin", "end", method, network, protocol,
process, package, source_ip, source_port, host, destination_ip, destination_port, upload, download,
upload_speed, download_speed, rule0, chain0, chain1, total_upload, total_download, total_upload_direct,
total_download_direct, goroutines, memory) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)`

// statisticsRow is one record; the run's totals and the core's state are filled in when written.
type statisticsRow struct {
	persist, begin, end                  any
	method, network, protocol, process   string
	pkg, sourceIP                        string
	sourcePort                           any
	host, destinationIP                  string
	destinationPort                      any
	upload, download, upSpeed, downSpeed int64
	rule, chain0, chain1                 string
}

// statisticsRecorder writes the records of one core run: a start record, every second a sample of
// each open connection (or an idle mark), and a last record of each connection when it closes. It
// reads what the library's connection tracking keeps and writes in one transaction a second off
// the proxy path, so recording costs a connection nothing but the tracking it has anyway.
type statisticsRecorder struct {
	options   translate.StatisticsOptions
	coreStart string
	manager   *trafficcontrol.Manager
	owners    *ownerFinder
	ruleNames map[string]string
	// What a connection's chain is completed from where an automatic group had not chosen yet.
	outbounds adapter.OutboundManager
	history   *urltest.HistoryStorage
	db        *sqliteDB
	insert    *sqliteStmt
	// The totals statements, in the order of statisticsTotalsStatements.
	totals        []*sqliteStmt
	minuteSamples *sqliteStmt
	stop          chan struct{}
	done          chan struct{}

	last       map[uuid.UUID][2]int64
	lastSample time.Time
	// Direct traffic of the connections that closed.
	closedDirectUp, closedDirectDown int64
	closing                          sync.Once
	// The write that stopped the recording, as the program's connection poll reports it.
	failure atomic.Value
}

// failureText is empty while every write went in.
func (r *statisticsRecorder) failureText() string {
	if r == nil {
		return ""
	}
	text, _ := r.failure.Load().(string)
	return text
}

func startStatistics(core *coreInstance) *statisticsRecorder {
	st := core.Translated().Statistics
	if st == nil {
		return nil
	}
	manager := service.PtrFromContext[trafficcontrol.Manager](core.Context())
	if manager == nil {
		corerun.WriteWarnings(core.Settings().LogPath, []string{"statistics: the core keeps no connection tracking"})
		return nil
	}
	// A relative path lies in the profile folder, where the program reads the database; the work
	// folder is the asset folder beside the program.
	path := st.Path
	if !filepath.IsAbs(path) && core.Settings().BaseDir != "" {
		path = filepath.Join(core.Settings().BaseDir, path)
	}
	r := &statisticsRecorder{options: *st, manager: manager, owners: core.owners, ruleNames: ruleNamesByText(core),
		outbounds: core.OutboundManager(), history: core.History(),
		stop: make(chan struct{}), done: make(chan struct{}), last: map[uuid.UUID][2]int64{}}
	if err := r.open(path); err != nil {
		corerun.WriteWarnings(core.Settings().LogPath, []string{"statistics: " + err.Error()})
		if r.db != nil {
			r.db.close()
		}
		return nil
	}
	subscription, gone, err := manager.SubscribeEvents()
	if err != nil {
		r.db.close()
		return nil
	}
	start := time.Now()
	r.coreStart = statisticsTime(start)
	r.lastSample = start
	go r.run(subscription, gone, start, core.Settings().LogPath)
	return r
}

func (r *statisticsRecorder) open(path string) error {
	// Every site the user visited is in it: no other local user reads it, also not a database an earlier
	// version left readable.
	if err := ownerOnlyFiles(path, path+"-wal", path+"-shm"); err != nil {
		return err
	}
	db, err := openSQLite(path)
	if err != nil {
		return err
	}
	r.db = db
	for _, pragma := range []string{"PRAGMA journal_mode=WAL", "PRAGMA journal_size_limit=6291456", "PRAGMA synchronous=NORMAL"} {
		if err := db.exec(pragma); err != nil {
			return err
		}
	}
	// Whole or not at all: the program takes the totals tables for kept only when all of them are there.
	if err := db.exec("BEGIN"); err != nil {
		return err
	}
	if err := db.exec(statisticsSchema); err != nil {
		db.exec("ROLLBACK")
		return err
	}
	if err := db.exec("COMMIT"); err != nil {
		return err
	}
	if r.insert, err = db.prepare(statisticsInsert); err != nil {
		return err
	}
	for _, statement := range statisticsTotalsStatements {
		stmt, err := db.prepare(statement)
		if err != nil {
			return err
		}
		r.totals = append(r.totals, stmt)
	}
	r.minuteSamples, err = db.prepare(statisticsMinuteSamples)
	return err
}

var statisticsTotalsStatements = []string{statisticsRunTotals, statisticsProcessTotals, statisticsDestinationTotals}

func (r *statisticsRecorder) close() {
	if r == nil {
		return
	}
	r.closing.Do(func() { close(r.stop) })
	<-r.done
}

func (r *statisticsRecorder) run(events <-chan trafficcontrol.ConnectionEvent, gone <-chan struct{}, start time.Time, logPath string) {
	defer close(r.done)
	defer r.db.close()
	defer r.insert.close()
	defer func() {
		for _, stmt := range r.totals {
			stmt.close()
		}
		if r.minuteSamples != nil {
			r.minuteSamples.close()
		}
	}()
	defer r.manager.UnSubscribeEvents(events)
	pending := []statisticsRow{{persist: r.coreStart, begin: r.coreStart, method: "core:start"}}
	ticker := time.NewTicker(time.Second)
	defer ticker.Stop()
	failed := false
	flush := func() {
		if failed || len(pending) == 0 {
			return
		}
		if err := r.write(pending); err != nil {
			failed = true
			r.failure.Store("statistics: " + err.Error())
			corerun.WriteWarnings(logPath, []string{"statistics: " + err.Error()})
		}
		pending = pending[:0]
	}
	flush()
	for {
		select {
		case event, ok := <-events:
			if !ok {
				events = nil
				continue
			}
			if event.Type == trafficcontrol.ConnectionEventClosed && event.Metadata != nil {
				pending = append(pending, r.closedRow(event.Metadata, event.ClosedAt))
			}
		case now := <-ticker.C:
			pending = append(pending, r.samples(now)...)
			flush()
		case <-gone:
			r.drain(events, &pending)
			flush()
			return
		case <-r.stop:
			r.drain(events, &pending)
			flush()
			return
		}
	}
}

// drain takes the closings already announced: connections that close with the core end with it.
func (r *statisticsRecorder) drain(events <-chan trafficcontrol.ConnectionEvent, pending *[]statisticsRow) {
	for {
		select {
		case event, ok := <-events:
			if !ok {
				return
			}
			if event.Type == trafficcontrol.ConnectionEventClosed && event.Metadata != nil {
				*pending = append(*pending, r.closedRow(event.Metadata, event.ClosedAt))
			}
		default:
			return
		}
	}
}

func (r *statisticsRecorder) connectionRow(m *trafficcontrol.TrackerMetadata) statisticsRow {
	row := statisticsRow{begin: statisticsTime(m.CreatedAt), network: m.Metadata.Network, protocol: m.Metadata.Protocol,
		host: m.Metadata.Domain, upload: m.Upload.Load(), download: m.Download.Load()}
	if row.host == "" && m.Metadata.Destination.IsFqdn() {
		row.host = m.Metadata.Destination.Fqdn
	}
	if m.Metadata.Destination.IsIP() {
		row.destinationIP = m.Metadata.Destination.Addr.String()
	}
	row.destinationPort = int64(m.Metadata.Destination.Port)
	if owner := m.Metadata.ProcessInfo; owner != nil {
		row.process = owner.ProcessPath
		if len(owner.AndroidPackageNames) > 0 {
			row.pkg = owner.AndroidPackageNames[0]
		}
	}
	if !r.options.Desensitize {
		if m.Metadata.Source.IsIP() {
			row.sourceIP = m.Metadata.Source.Addr.String()
		}
		row.sourcePort = int64(m.Metadata.Source.Port)
	} else if row.process != "" {
		// The path names the user's folders; the program's name is what the tables need.
		row.process = filepath.Base(row.process)
	}
	if m.Rule != nil {
		text := F.ToString(m.Rule, " => ", m.Rule.Action())
		if name, ok := r.ruleNames[text]; ok {
			text = name + " => " + m.Rule.Action().String()
		}
		row.rule = text
	} else {
		row.rule = "final => route(" + m.Outbound + ")"
	}
	// The library lists the chain from the server reached back to the rule's outbound.
	chain := reachedChain(m.Chain, m.Metadata.Network, r.outbounds, r.history)
	if len(chain) > 0 {
		row.chain0 = chain[0]
	}
	if len(chain) > 1 {
		row.chain1 = chain[len(chain)-1]
	}
	return row
}

func (r *statisticsRecorder) closedRow(m *trafficcontrol.TrackerMetadata, closedAt time.Time) statisticsRow {
	row := r.connectionRow(r.owners.withOwnerClosed(m))
	end := statisticsTime(closedAt)
	row.persist, row.end = end, end
	if m.OutboundType == C.TypeDirect {
		r.closedDirectUp += row.upload
		r.closedDirectDown += row.download
	}
	delete(r.last, m.ID)
	return row
}

func (r *statisticsRecorder) samples(now time.Time) []statisticsRow {
	persist := statisticsTime(now)
	elapsed := now.Sub(r.lastSample).Seconds()
	r.lastSample = now
	open := r.manager.Connections()
	rows := make([]statisticsRow, 0, len(open)+1)
	seen := make(map[uuid.UUID][2]int64, len(open))
	for _, m := range open {
		row := r.connectionRow(r.owners.withOwner(m))
		row.persist = persist
		if previous, ok := r.last[m.ID]; ok && elapsed > 0 {
			row.upSpeed = int64(float64(row.upload-previous[0]) / elapsed)
			row.downSpeed = int64(float64(row.download-previous[1]) / elapsed)
		}
		seen[m.ID] = [2]int64{row.upload, row.download}
		rows = append(rows, row)
	}
	r.last = seen
	if len(rows) == 0 {
		rows = append(rows, statisticsRow{persist: persist, begin: persist, method: "track:idle"})
	}
	return rows
}

// statisticsState is what every record of one batch carries about the run and the core.
type statisticsState struct {
	up, down, directUp, directDown, goroutines, memory int64
}

func (r *statisticsRecorder) write(rows []statisticsRow) error {
	up, down := r.manager.Total()
	state := statisticsState{up: up, down: down, directUp: r.closedDirectUp, directDown: r.closedDirectDown}
	for _, m := range r.manager.Connections() {
		if m.OutboundType == C.TypeDirect {
			state.directUp += m.Upload.Load()
			state.directDown += m.Download.Load()
		}
	}
	var memory runtime.MemStats
	runtime.ReadMemStats(&memory)
	state.goroutines = int64(runtime.NumGoroutine())
	state.memory = int64(memory.HeapInuse + memory.StackInuse)
	return r.writeBatch(rows, state)
}

// writeBatch writes the records of one tick and what is kept beside them in one transaction.
func (r *statisticsRecorder) writeBatch(rows []statisticsRow, state statisticsState) error {
	if err := r.db.exec("BEGIN"); err != nil {
		return err
	}
	fail := func(err error) error {
		r.db.exec("ROLLBACK")
		return err
	}
	for _, row := range rows {
		err := r.insert.run(r.coreStart, row.persist, row.begin, row.end, row.method, row.network, row.protocol,
			row.process, row.pkg, row.sourceIP, row.sourcePort, row.host, row.destinationIP, row.destinationPort,
			row.upload, row.download, row.upSpeed, row.downSpeed, row.rule, row.chain0, row.chain1,
			state.up, state.down, state.directUp, state.directDown, state.goroutines, state.memory)
		if err != nil {
			return fail(err)
		}
	}
	if err := r.writeTotals(rows); err != nil {
		return fail(err)
	}
	if err := r.writeMinuteSamples(rows, state); err != nil {
		return fail(err)
	}
	return r.db.exec("COMMIT")
}

// writeMinuteSamples offers each minute of the batch its earliest record. A connection that closed
// just before a tick may reach a later batch than the tick's samples, so a minute already kept can
// still get an earlier record.
func (r *statisticsRecorder) writeMinuteSamples(rows []statisticsRow, state statisticsState) error {
	first := map[string]string{}
	var minutes []string
	for _, row := range rows {
		persist, ok := row.persist.(string)
		if !ok || len(persist) < 16 {
			continue
		}
		minute := persist[:16]
		if kept, seen := first[minute]; !seen {
			first[minute] = persist
			minutes = append(minutes, minute)
		} else if persist < kept {
			first[minute] = persist
		}
	}
	for _, minute := range minutes {
		err := r.minuteSamples.run(r.coreStart, minute, first[minute], state.up, state.down, state.directUp,
			state.directDown, state.goroutines, state.memory)
		if err != nil {
			return err
		}
	}
	return nil
}

// writeTotals adds the batch's finished records to the run's totals, counted as the program's sum
// statements count records: by process when it is named, by host and address when either is.
func (r *statisticsRecorder) writeTotals(rows []statisticsRow) error {
	type key struct{ host, ip string }
	type sum struct{ upload, download, records int64 }
	add := func(s sum, row statisticsRow) sum {
		return sum{s.upload + row.upload, s.download + row.download, s.records + 1}
	}
	processes := map[string]sum{}
	destinations := map[key]sum{}
	for _, row := range rows {
		if row.method == "core:start" {
			if err := r.totals[0].run(r.coreStart); err != nil {
				return err
			}
		}
		if row.end == nil {
			continue
		}
		if row.process != "" {
			processes[row.process] = add(processes[row.process], row)
		}
		if row.host != "" || row.destinationIP != "" {
			k := key{row.host, row.destinationIP}
			destinations[k] = add(destinations[k], row)
		}
	}
	for process, s := range processes {
		if err := r.totals[1].run(r.coreStart, process, s.upload, s.download, s.records); err != nil {
			return err
		}
	}
	for k, s := range destinations {
		if err := r.totals[2].run(r.coreStart, k.host, k.ip, s.upload, s.download, s.records); err != nil {
			return err
		}
	}
	return nil
}

// ownerOnlyFiles creates the first file when it is missing and leaves each existing one readable by
// its owner only.
func ownerOnlyFiles(first string, others ...string) error {
	f, err := os.OpenFile(first, os.O_CREATE|os.O_RDWR, 0o600)
	if err != nil {
		return err
	}
	f.Close()
	for _, path := range append([]string{first}, others...) {
		if err := os.Chmod(path, 0o600); err != nil && !os.IsNotExist(err) {
			return err
		}
	}
	return nil
}
