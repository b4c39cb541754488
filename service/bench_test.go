package main

import (
	"bufio"
	"bytes"
	"encoding/json"
	"fmt"
	"io"
	"math"
	"net/http"
	"net/http/httptest"
	"net/url"
	"os"
	"os/exec"
	"path/filepath"
	"strconv"
	"strings"
	"testing"
	"time"

	"zelvin/service/servicetest"
	"zelvin/service/translate"
)

func rssKiB(pid int) float64 {
	status, err := os.ReadFile("/proc/" + strconv.Itoa(pid) + "/status")
	if err != nil {
		return 0
	}
	for _, line := range strings.Split(string(status), "\n") {
		if strings.HasPrefix(line, "VmRSS:") {
			v, _ := strconv.ParseFloat(strings.Fields(line)[1], 64)
			return v
		}
	}
	return 0
}

// settledRSSKiB reads the resident memory once it has stopped moving for a second: the garbage of the
// start is collected and the first tests of the groups' servers are done.
func settledRSSKiB(pid int) float64 {
	last, still := rssKiB(pid), 0
	for i := 0; i < 100 && still < 10; i++ {
		time.Sleep(100 * time.Millisecond)
		now := rssKiB(pid)
		if math.Abs(now-last) < last/100 {
			still++
		} else {
			still, last = 0, now
		}
	}
	return last
}

// benchServers are `count` servers of the shape a subscription brings, in one selector that the route
// sends everything to, beside the program's usual inbound and groups.
func benchServers(mixedPort, count int) map[string]any {
	servers := make([]map[string]any, count)
	for i := range servers {
		servers[i] = map[string]any{"type": "vless", "tag": fmt.Sprintf("server %d", i), "server": "127.0.0.1",
			"server_port": 9, "uuid": "0b8f5c8e-6f49-4b6c-9d0e-3b9a1f0a2c11",
			"tls":       map[string]any{"enabled": true, "server_name": "x.example"},
			"transport": map[string]any{"type": "ws", "path": "/ws"}}
	}
	config := clientConfig(mixedPort, servers, "http://127.0.0.1:9/")
	tags := make([]any, count)
	for i := range tags {
		tags[i] = servers[i]["tag"]
	}
	config["outbounds"] = append(config["outbounds"].([]any), map[string]any{"type": "selector", "tag": "select", "outbounds": tags})
	config["route"].(map[string]any)["final"] = "select"
	return config
}

// serviceBuilds are the builds a benchmark measures: this one, and beside it the earlier build that
// ZELVIN_SERVICE_EXE_BEFORE names, if any, so a change is measured before and after in one run.
func serviceBuilds(b *testing.B) []struct{ name, exe string } {
	builds := []struct{ name, exe string }{{"service", serviceExe(b)}}
	if before := os.Getenv("ZELVIN_SERVICE_EXE_BEFORE"); before != "" {
		builds = append(builds, struct{ name, exe string }{"before", before})
	}
	return builds
}

// programsRoute is the route the program writes: it asks for the process behind each connection,
// which the connections list and the statistics show.
func programsRoute(config map[string]any) map[string]any {
	config["route"].(map[string]any)["find_process"] = true
	return config
}

// libraryConfiguration writes the configuration as the service's start hands it to the library, in
// a folder of its own as the program lays the service's files out, and answers its path.
func libraryConfiguration(b *testing.B, config map[string]any) string {
	dir := b.TempDir()
	writeServiceFiles(b, dir, servicetest.FreePort(b, "tcp"), config)
	st, err := readSettings(filepath.Join(dir, "service.json"))
	if err != nil {
		b.Fatal(err)
	}
	content, err := libraryRunConfiguration(st)
	if err != nil {
		b.Fatal(err)
	}
	path := filepath.Join(dir, "library.json")
	if err := os.WriteFile(path, content, 0o600); err != nil {
		b.Fatal(err)
	}
	return path
}

// libraryAlone runs bin/zelvinTestPeer on the configuration the service hands the library and answers
// the time from its launch to its "ready" line and its resident memory then.
func libraryAlone(b *testing.B, peerExe string, config map[string]any) (time.Duration, float64) {
	path := libraryConfiguration(b, config)
	alone := exec.Command(peerExe, path)
	alone.Dir = filepath.Dir(path)
	out, _ := alone.StdoutPipe()
	var stderr bytes.Buffer
	alone.Stderr = &stderr
	started := time.Now()
	if err := alone.Start(); err != nil {
		b.Fatal(err)
	}
	defer func() {
		alone.Process.Kill()
		alone.Wait()
	}()
	line, _ := bufio.NewReader(out).ReadString('\n')
	if line != "ready\n" {
		alone.Wait()
		b.Fatalf("the library alone did not start: %s", stderr.String())
	}
	return time.Since(started), settledRSSKiB(alone.Process.Pid)
}

// Figures: one run, 3 launches each, on a shared 8-core machine at load 20, "before" the previous
// build (ZELVIN_SERVICE_EXE_BEFORE), the library alone beside both; ready time, ratio to the library:
//
//	servers   before             after              library    settled memory, before / after / library
//	1         58.7 ms (1.13)     26.0 ms (0.50)     52.0 ms    43.6 / 38.7 / 35.3 MiB
//	10,000    1295 ms (1.27)     855 ms (0.84)      1023 ms    143 / 136 / 128 MiB
//	50,000    5603 ms (1.14)     4770 ms (0.97)     4918 ms    493 / 487 / 464 MiB
//
// The service is now told ready once the inbounds listen and every rule is in force, before the
// library's last stages (its controller, the groups' first tests, a collection of the garbage), and
// it reads the servers of a large configuration each by itself on every CPU (the library's reading is
// most of the start at many servers). This machine gives each session its share of the CPUs, so under
// load the spread gains little in these figures.
//
// Again after the service took the process lookup over (one run, 3 launches each, load 33; "before"
// the build in which the library looked the process up):
//
//	servers   before             after              library    settled memory, before / after / library
//	1         52.3 ms (0.67)     56.3 ms (0.73)     77.7 ms    38.6 / 48.4 / 35.3 MiB
//	10,000    1837 ms (0.75)     1709 ms (0.69)     2462 ms    135 / 143 / 129 MiB
//	50,000    7020 ms (0.97)     7035 ms (0.97)     7260 ms    485 / 485 / 478 MiB (1.015)
//
// The 10 MiB more at 1 and 10,000 servers are pages of the executable file the process has mapped
// (RssFile 43 against 34 MiB at 1 server; the anonymous memory is 5.8-6.1 against 5.9-6.0 MiB), and
// the same with the new search switched off: not memory the service holds.
//
// Launch-to-ready time and resident memory of the service against the library alone
// (bin/zelvinTestPeer) on the same configuration: 1, 10,000 and 50,000 servers in one selector.
// Resident memory is read once each has settled after its start.
func BenchmarkStartToReady(b *testing.B) {
	builds := serviceBuilds(b)
	peerExe := os.Getenv("ZELVIN_TEST_PEER_EXE")
	if peerExe == "" {
		b.Skip("ZELVIN_TEST_PEER_EXE names no built zelvinTestPeer")
	}
	for _, count := range []int{1, 10000, 50000} {
		b.Run(fmt.Sprintf("outbounds=%d", count), func(b *testing.B) {
			serviceTime := make([]time.Duration, len(builds))
			serviceRSS := make([]float64, len(builds))
			var libraryTime time.Duration
			var libraryRSS float64
			for i := 0; i < b.N; i++ {
				for k, build := range builds {
					mixed := servicetest.FreePort(b, "tcp")
					s := prepareService(b, programsRoute(benchServers(mixed, count)), mixed)
					s.exe = build.exe
					started := time.Now()
					s.launch()
					serviceTime[k] += time.Since(started)
					serviceRSS[k] += settledRSSKiB(s.cmd.Process.Pid)
					s.stop()
				}
				took, rss := libraryAlone(b, peerExe, benchServers(servicetest.FreePort(b, "tcp"), count))
				libraryTime += took
				libraryRSS += rss
			}
			n := float64(b.N)
			b.ReportMetric(float64(libraryTime.Milliseconds())/n, "ms-library")
			b.ReportMetric(libraryRSS/n/1024, "MiB-library")
			for k, build := range builds {
				b.ReportMetric(float64(serviceTime[k].Milliseconds())/n, "ms-"+build.name)
				b.ReportMetric(float64(serviceTime[k])/float64(libraryTime), "time-ratio-"+build.name)
				b.ReportMetric(serviceRSS[k]/n/1024, "MiB-"+build.name)
				b.ReportMetric(serviceRSS[k]/libraryRSS, "memory-ratio-"+build.name)
			}
		})
	}
}

// Bulk download through the mixed port (direct outbound) against the same download straight.
func BenchmarkThroughput(b *testing.B) {
	body := bytes.Repeat([]byte("0123456789abcdef"), 4<<20) // 64 MiB
	web := httptest.NewServer(http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) { w.Write(body) }))
	defer web.Close()
	mixed := servicetest.FreePort(b, "tcp")
	direct := map[string]any{"type": "direct", "tag": "server-direct"}
	s := startService(b, clientConfig(mixed, []map[string]any{direct}, web.URL), mixed)
	defer s.stop()
	measure := func(get func() (int64, error)) float64 {
		var bytesRead int64
		started := time.Now()
		for i := 0; i < b.N; i++ {
			n, err := get()
			if err != nil {
				b.Fatal(err)
			}
			bytesRead += n
		}
		return float64(bytesRead) / time.Since(started).Seconds() / (1 << 20)
	}
	plain := measure(func() (int64, error) {
		resp, err := http.Get(web.URL)
		if err != nil {
			return 0, err
		}
		defer resp.Body.Close()
		return io.Copy(io.Discard, resp.Body)
	})
	proxied := measure(func() (int64, error) {
		got, err := downloadThrough(mixed, web.URL, time.Minute)
		return int64(len(got)), err
	})
	b.ReportMetric(plain, "MiB/s-direct")
	b.ReportMetric(proxied, "MiB/s-mixed")
	b.ReportMetric(proxied/plain, "ratio")
}

// The translation of a profile with many servers, each read by the library's parser and walked beside
// its schema, runs on every start and reload.
func BenchmarkTranslationOfALargeProfile(b *testing.B) {
	outbounds := []any{}
	tags := []any{}
	for i := 0; i < 2000; i++ {
		tag := fmt.Sprintf("server %d", i)
		outbounds = append(outbounds, map[string]any{"type": "vless", "tag": tag, "server": "127.0.0.1", "server_port": 443,
			"uuid": "0b8f5c8e-6f49-4b6c-9d0e-3b9a1f0a2c11", "tls": map[string]any{"enabled": true, "server_name": "x.example"},
			"transport": map[string]any{"type": "ws", "path": "/ws"}, "x_custom": 1})
		tags = append(tags, tag)
	}
	outbounds = append(outbounds, map[string]any{"type": "urltest", "tag": "auto", "outbounds": tags},
		map[string]any{"type": "shadowsocksr", "tag": "old", "server": "127.0.0.1", "server_port": 1})
	content, _ := json.Marshal(map[string]any{"outbounds": outbounds, "route": map[string]any{"final": "auto"}})
	b.ResetTimer()
	for i := 0; i < b.N; i++ {
		if _, err := translate.Translate(content, ""); err != nil {
			b.Fatal(err)
		}
	}
}

// firstByte asks the web server through the proxy port until the first byte of the answer arrives,
// for as long as the port is not listening yet.
func firstByte(b *testing.B, mixedPort int, target string, within time.Duration) {
	proxy, _ := url.Parse("http://127.0.0.1:" + strconv.Itoa(mixedPort))
	client := http.Client{Timeout: within, Transport: &http.Transport{Proxy: http.ProxyURL(proxy), DisableKeepAlives: true}}
	deadline := time.Now().Add(within)
	for time.Now().Before(deadline) {
		resp, err := client.Get(target)
		if err == nil {
			_, err = resp.Body.Read(make([]byte, 1))
			resp.Body.Close()
			if err == nil || err == io.EOF {
				return
			}
		}
		time.Sleep(time.Millisecond)
	}
	b.Fatalf("no first byte through port %d", mixedPort)
}

// Figures (20 launches each, one run, load 30; the program's configuration, which asks for the process
// of each connection; "before" the library looking up the process of every connection before routing
// it, "service" the service searching beside the connection from the moment it is routed, ready as
// soon as the inbounds listen): before 261 ms, 131 ms more than the library alone (130 ms); service
// 115 ms, 15 ms less.
//
// With the library alone on the configuration the service's own start builds (libraryRunConfiguration:
// the servers it leaves out, its log file and private controller), 20-30 launches each, pinned to four
// CPUs in a network namespace of its own: load 27, service 38.2 ms against 32.7 ms (+5.4); load 20-23,
// +8.5 and +5.3 ms (48.5 and 45.8 against 40.0 and 40.4 ms); load 8, +4.6, +0.2 and +2.1 ms (35.9,
// 33.8 and 33.7 against 31.3, 33.5 and 31.6 ms); once -1.9 ms. The service and the
// library use about the same CPU to the first byte (perf: main.main 6.6 % of the run against 6.2 %);
// what is left is its readiness, told once the rules are in force, against a port asked every
// millisecond.
//
// From the launch of the process to the first byte through its mixed port, for the service as the
// program launches it (readiness first, then the request) and for the library alone on the same
// configuration and the same server (asked until its port answers).
func BenchmarkConnectToFirstByte(b *testing.B) {
	builds := serviceBuilds(b)
	peerExe := os.Getenv("ZELVIN_TEST_PEER_EXE")
	if peerExe == "" {
		b.Skip("ZELVIN_TEST_PEER_EXE names no built zelvinTestPeer")
	}
	web := httptest.NewServer(http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) { w.Write([]byte("hello")) }))
	defer web.Close()
	socksPort := servicetest.FreePort(b, "tcp")
	startPeer(b, map[string]any{"type": "socks", "tag": "socks-in", "listen": "127.0.0.1", "listen_port": socksPort})
	server := map[string]any{"type": "socks", "tag": "S", "server": "127.0.0.1", "server_port": socksPort}

	took := make([]time.Duration, len(builds))
	var library time.Duration
	for i := 0; i < b.N; i++ {
		for k, build := range builds {
			mixed := servicetest.FreePort(b, "tcp")
			s := prepareService(b, programsRoute(clientConfig(mixed, []map[string]any{server}, web.URL)), mixed)
			s.exe = build.exe
			started := time.Now()
			s.launch()
			firstByte(b, mixed, web.URL, 10*time.Second)
			took[k] += time.Since(started)
			s.stop()
		}

		mixed := servicetest.FreePort(b, "tcp")
		path := libraryConfiguration(b, clientConfig(mixed, []map[string]any{server}, web.URL))
		started := time.Now()
		alone := exec.Command(peerExe, path)
		alone.Dir = filepath.Dir(path)
		if err := alone.Start(); err != nil {
			b.Fatal(err)
		}
		firstByte(b, mixed, web.URL, 10*time.Second)
		library += time.Since(started)
		alone.Process.Kill()
		alone.Wait()
	}
	n := float64(b.N)
	b.ReportMetric(float64(library.Microseconds())/1000/n, "ms-library")
	for k, build := range builds {
		b.ReportMetric(float64(took[k].Microseconds())/1000/n, "ms-"+build.name)
		b.ReportMetric(float64((took[k]-library).Microseconds())/1000/n, "ms-difference-"+build.name)
	}
}

// A stop right after the start, in a network namespace whose default route leads nowhere: the DHCP
// servers the default DNS list asks for at start never answer, and the stop must not wait for them.
// The benchmark runs itself again inside such a namespace.
func BenchmarkStopAfterStart(b *testing.B) {
	serviceExe(b)
	if os.Getenv("ZELVIN_BENCH_SILENT_NETWORK") == "" {
		setup := "ip link set lo up && ip link add silent0 type veth peer name silent1 && ip link set silent1 up && " +
			"ip link set silent0 up && " +
			"ip addr add 192.0.2.2/24 dev silent0 && ip route add default via 192.0.2.1 dev silent0"
		cmd := exec.Command("unshare", "-n", "sh", "-c", setup+` && exec "$0" "$@"`, os.Args[0],
			"-test.run=^$", "-test.bench=^BenchmarkStopAfterStart$", "-test.benchtime="+strconv.Itoa(b.N)+"x")
		cmd.Env = append(os.Environ(), "ZELVIN_BENCH_SILENT_NETWORK=1")
		out, err := cmd.CombinedOutput()
		b.Logf("in the silent namespace:\n%s", out)
		if err != nil {
			b.Skipf("no network namespace of its own here: %v", err)
		}
		return
	}
	var stopping time.Duration
	for i := 0; i < b.N; i++ {
		mixed := servicetest.FreePort(b, "tcp")
		config := clientConfig(mixed, []map[string]any{{"type": "direct", "tag": "S"}}, "http://127.0.0.1:9/")
		config["dns"] = map[string]any{"servers": []any{map[string]any{"type": "dhcp", "tag": "dhcp"}}}
		config["route"].(map[string]any)["auto_detect_interface"] = true
		s := startService(b, config, mixed)
		started := time.Now()
		s.stop()
		stopping += time.Since(started)
	}
	b.ReportMetric(float64(stopping.Milliseconds())/float64(b.N), "ms-stop")
}

// shadowsocksServers are `count` shadowsocks servers in one selector that the route sends everything
// to, beside the program's usual inbound and groups: the shape of the largest subscriptions.
func shadowsocksServers(mixedPort, count int) map[string]any {
	config := benchServers(mixedPort, count)
	for _, o := range config["outbounds"].([]any) {
		if server, ok := o.(map[string]any); ok && server["type"] == "vless" {
			for _, key := range []string{"uuid", "tls", "transport"} {
				delete(server, key)
			}
			server["type"], server["method"], server["password"] = "shadowsocks", "aes-128-gcm", "secret"
		}
	}
	return config
}

// Resident memory of the service against the library alone on the same configuration of 50,000
// shadowsocks servers in one selector, read the moment each is ready and again ten seconds later.
//
// Figures (one run, 2 launches each, pinned to 4 CPUs, load about 8 on 15; "before" the build that
// left the translation's garbage to the library's collection after its start):
//
//	          before               after                library
//	ready     255.3 MiB (1.26)     190.6 MiB (0.94)     202.8 MiB
//	10 s on   319.7 MiB (0.89)     315.5 MiB (0.88)     358.0 MiB
//
// In the same run, BenchmarkStartToReady at 50,000 servers: ready before 2266 ms, after 2378 ms, the
// library 3412 ms; settled memory before 486.7, after 506.2, the library 492.8 MiB (1.03).
func BenchmarkMemoryAtReadyAndLater(b *testing.B) {
	builds := serviceBuilds(b)
	peerExe := os.Getenv("ZELVIN_TEST_PEER_EXE")
	if peerExe == "" {
		b.Skip("ZELVIN_TEST_PEER_EXE names no built zelvinTestPeer")
	}
	const count = 50000
	atReady := make([]float64, len(builds))
	later := make([]float64, len(builds))
	var libraryReady, libraryLater float64
	for i := 0; i < b.N; i++ {
		for k, build := range builds {
			mixed := servicetest.FreePort(b, "tcp")
			s := prepareService(b, programsRoute(shadowsocksServers(mixed, count)), mixed)
			s.exe = build.exe
			s.launch()
			atReady[k] += rssKiB(s.cmd.Process.Pid)
			time.Sleep(10 * time.Second)
			later[k] += rssKiB(s.cmd.Process.Pid)
			s.stop()
		}
		path := libraryConfiguration(b, shadowsocksServers(servicetest.FreePort(b, "tcp"), count))
		alone := exec.Command(peerExe, path)
		alone.Dir = filepath.Dir(path)
		out, _ := alone.StdoutPipe()
		if err := alone.Start(); err != nil {
			b.Fatal(err)
		}
		if line, _ := bufio.NewReader(out).ReadString('\n'); line != "ready\n" {
			b.Fatal("the library alone did not start")
		}
		libraryReady += rssKiB(alone.Process.Pid)
		time.Sleep(10 * time.Second)
		libraryLater += rssKiB(alone.Process.Pid)
		alone.Process.Kill()
		alone.Wait()
	}
	n := float64(b.N) * 1024
	b.ReportMetric(libraryReady/n, "MiB-library-ready")
	b.ReportMetric(libraryLater/n, "MiB-library-10s")
	for k, build := range builds {
		b.ReportMetric(atReady[k]/n, "MiB-"+build.name+"-ready")
		b.ReportMetric(later[k]/n, "MiB-"+build.name+"-10s")
		b.ReportMetric(atReady[k]/libraryReady, "ratio-ready-"+build.name)
		b.ReportMetric(later[k]/libraryLater, "ratio-10s-"+build.name)
	}
}
