// From the connect to the first byte of a web page through the mixed port, for the program's own road
// (VPNService.start with the real core service, then the request) and for the library alone
// (bin/zelvinTestPeer, asked until its port answers), both through the same server: a second library
// instance on loopback. The library alone runs the very configuration the core service gives the
// library for the program's files ("zelvinService library-config"), in the folder the service runs
// it in but with a cache file of its own, through the same inbound. BM_ProgramBesideTheLibraryAlone runs both
// in turn in each iteration; its counters are the means and their difference, the aim a difference under 30
// ms. Built with -DZELVIN_BUILD_BENCH=ON; run in a network namespace of its own (the program's DNS servers
// are not for a shared machine), pinned to four CPUs:
//   unshare -n sh -c 'ip link set lo up; taskset -c 0-3 ./build/bench/connect_first_byte_bench'
//
// Like for like: four runs alternating main's BM_ZelvinConnectToFirstByte (10 connects) with this
// branch's BM_ProgramBesideTheLibraryAlone (20 paired connects), pinned to four CPUs, load 10-11;
// "before" against the library alone of the same round:
//                              program                  library alone            difference
//   before (main's road)       64.8/56.0/69.5/60.9 ms   52.4/56.9/60.1/48.4 ms   12.4/-0.9/9.4/12.5 ms
//   after                      61.5/62.9/70.2/55.7 ms   52.4/56.9/60.1/48.4 ms   9.1/6.0/10.2/7.4 ms
// The program's road alone, three runs alternating at load 9-10: main 60.8/52.5/59.7 ms with 8.0/7.6/
// 7.9 ms of CPU per connect, after 49.6/50.9/50.6 ms with 5.2/5.8/5.2 ms.
// With the library alone on the service's own cache file (it ran in the service's folder), the
// service's next start took about 30 ms longer (difference 33-43 ms at load 9, 11-34 ms at 14-31): it
// now has a cache file of its own, as each keeps its own from start to start.
// The program's own road before the launch of the core, median of 10 connects at load 29-31 (marks
// put in for the measurement only): 6.35 -> 2.8 ms. Writing "service.json" 1.1 -> 0.15 ms (the file
// already holds the same bytes; a rename over it also had the file system start writing it out),
// the second look for leftover cores in the same start 2.3 -> 0 ms (the start takes the look the
// connect made just before it). Instructions of the program itself over 10 connects and stops
// (callgrind, user space only): 37.6 M -> 31.2 M; the look for leftovers 9.2 M -> 1.6 M (one look
// fewer, the /proc path put together without snprintf). The rest of the difference is the core
// service's own start beside the library's (its settings, command port, controller, translation,
// statistics and owner search: +3 to +8 ms here, -2 to +8.5 ms in BenchmarkConnectToFirstByte) and the
// readiness the program waits for against the library alone's port being asked every millisecond.
// Of the core configuration only the sections the port and rule-set checks read are kept while it is
// read; the servers are parsed, not kept: no gain at one server (0.4-0.6 ms either way, the DNS
// section is most of the file), at 50,000 servers (16.5 MB) 317-339 ms against 353-459 ms on one CPU
// (the same parse outside the program): the reading itself, not the keeping, is most of that.
//
// Earlier figures, with the library alone on a plain client configuration (inbound and server only),
// not the program's:
// Figures (RelWithDebInfo, 10 connects each, one run after the other on a shared 8-core machine at
// load 11 to 13; "before" is the core service of the previous commit with this program):
//                                        program     library alone   difference
//   before (schema built per launch)     114 ms      17.2 ms         97 ms
//   after                                53-55 ms    16-17.5 ms      36-40 ms
//   after, no process lookup per conn.   41 ms       14.4 ms         27 ms
// "service.json" is no longer synced to the disk before the launch, which took 1 to 240 ms with the
// disk busy.
// Later, alternating runs at load 24 (the core service of the previous commit as "before"):
//                                        program     library alone   difference
//   before (the library looks up the     135-148 ms  30-41 ms        94-118 ms
//   process of every connection)
//   after (the service looks it up       98-105 ms   36 ms           62-69 ms
//   beside the connection; ready once
//   the inbounds listen)
// The core service is now 13 ms behind the library alone (its Go benchmark BenchmarkConnectToFirstByte,
// same load). Of the program's own 23 ms of CPU per connect, the largest parts are the walk of every
// process's executable in /proc for cores an earlier run left (at the start and again at the stop)
// and a file copied at each start.
// Later again, alternating runs (this program in both; "before" the core service in which the library
// looked up the process of every connection before routing it, "after" the service searching beside
// the connection from the moment it is routed; the pid file no longer synced):
//                                        program     library alone   difference
//   load 24-29  before                   106-124 ms  32-37 ms        69-92 ms
//               after                    77-79 ms    27-31 ms        48-50 ms
//   load 17-22  before                   138-149 ms  39-64 ms        75-110 ms
//               after                    100-109 ms  53-55 ms        47-54 ms
//   load 14     before                   91-104 ms   27-29 ms        61-75 ms
//   (the start   after                    68-73 ms    27-29 ms        39-45 ms
//   reading the core configuration once, no stop command to the port of a core that ended)
// What is left is mostly the library's start on the program's configuration (its rule sets, DNS,
// controller and cache file) against the plain configuration the library alone gets here: from the
// launch to readiness 67 ms, the program's own road before the launch 14-18 ms. On the same
// configuration the service is within 0.3 ms of the library (BenchmarkConnectToFirstByte, load 10).
// The program's CPU per connect is 10-13.5 ms. The look for leftover cores (three per connect and
// stop, 254 processes): every process in full 6.5-10.3 ms (CPU 5.6 ms), by executable 1.6-3.0 ms
// (CPU 1.55 ms); the counters BM_LeftoverLook* hold both. On the road nothing is synced to the disk
// but the library's own cache file (two syncs at each start of the core).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "core/vpn_service.h"
#include "core/vpn_service/process_list.h"
#include "core/vpn_service/vpn_service_desktop.h"
#include "core/vpn_service/vpn_service_native_calls.h"
#include "core/vpn_service_options.h"
#include "foundation/path_utils.h"
#include "platform/vpn_service_platform_native.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/bench_main.h"
#include "support/core_service_launcher.h"
#include "support/http_stub_server.h"
#include "support/wait.h"

using namespace std::chrono_literals;

namespace {

struct Stand {
    QString dir;
    int webPort = 0;
    int socksPort = 0;
    // The configuration the core service gives the library, and the folder it runs in.
    QString libraryConfig;
    QString libraryDir;
};

Stand& stand()
{
    static Stand s;
    return s;
}

// One plain request through the HTTP proxy on `port`; true once the first byte of the answer came. The
// web server answers on this thread's event loop, so the wait runs the loop.
bool firstByteThrough(int port)
{
    QTcpSocket socket;
    bool refused = false;
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [&socket] {
        socket.write(QStringLiteral("GET http://127.0.0.1:%1/page HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n")
                         .arg(stand().webPort)
                         .toUtf8());
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, [&refused] { refused = true; });
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    return test::waitUntil([&] { return refused || socket.bytesAvailable() > 0; }, 5000) && !refused;
}

int throughPort()
{
    return SettingManager::getConfig().proxy.mixed_forword_port;
}

// The program's road: the start as Connect makes it, then the request. Answers the time, or a reason.
std::variant<double, std::string> programToFirstByte()
{
    QElapsedTimer clock;
    clock.start();
    const auto started = QCoro::waitFor(VPNService::start(20s));
    if (started.has_value())
        return started->message.toStdString();
    if (!firstByteThrough(throughPort()))
        return std::string("no first byte through the program's proxy port");
    const double took = double(clock.nsecsElapsed()) / 1e9;
    QCoro::waitFor(VPNService::stop());
    return took;
}

// The library alone on the same configuration in the same folder, asked until its port answers.
std::variant<double, std::string> libraryToFirstByte()
{
    QProcess library;
    library.setWorkingDirectory(stand().libraryDir);
    QElapsedTimer clock;
    clock.start();
    library.start(PathUtils::exeDir() + QStringLiteral("/zelvinTestPeer"), {stand().libraryConfig});
    while (!firstByteThrough(throughPort())) {
        if (clock.elapsed() > 10000)
            return "the library gave no first byte: " + library.readAllStandardError().toStdString();
        QThread::msleep(1);
    }
    const double took = double(clock.nsecsElapsed()) / 1e9;
    library.kill();
    library.waitForFinished();
    return took;
}

void BM_ZelvinConnectToFirstByte(benchmark::State& state)
{
    for (auto _ : state) {
        const auto took = programToFirstByte();
        if (const auto* why = std::get_if<std::string>(&took)) {
            state.SkipWithError(why->c_str());
            return;
        }
        state.SetIterationTime(std::get<double>(took));
    }
}
BENCHMARK(BM_ZelvinConnectToFirstByte)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// Each iteration the program's road, then the library alone: both see the same load. The time is the
// program's; the counters the means of both and of the difference.
void BM_ProgramBesideTheLibraryAlone(benchmark::State& state)
{
    double program = 0;
    double library = 0;
    for (auto _ : state) {
        const auto ours = programToFirstByte();
        const auto alone = libraryToFirstByte();
        for (const auto* took : {&ours, &alone})
            if (const auto* why = std::get_if<std::string>(took)) {
                state.SkipWithError(why->c_str());
                return;
            }
        program += std::get<double>(ours);
        library += std::get<double>(alone);
        state.SetIterationTime(std::get<double>(ours));
    }
    const double n = double(state.iterations());
    state.counters["program_ms"] = program / n * 1e3;
    state.counters["library_ms"] = library / n * 1e3;
    state.counters["difference_ms"] = (program - library) / n * 1e3;
}
BENCHMARK(BM_ProgramBesideTheLibraryAlone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// The look for cores an earlier run left, which every start and every stop of the connection makes:
// before, every process with all its details; now one link look-up per process.
void BM_LeftoverLookEveryProcessInFull(benchmark::State& state)
{
    const QString target = PathUtils::serviceExePath();
    for (auto _ : state) {
        int cores = 0;
        for (const ProcessDetails& d : getWindowsProcesses())
            cores += d.exePath == target ? 1 : 0;
        benchmark::DoNotOptimize(cores);
    }
}
BENCHMARK(BM_LeftoverLookEveryProcessInFull)->Unit(benchmark::kMillisecond);

void BM_LeftoverLookByExecutable(benchmark::State& state)
{
    const QString target = PathUtils::serviceExePath();
    for (auto _ : state)
        benchmark::DoNotOptimize(processesRunning(target).size());
}
BENCHMARK(BM_LeftoverLookByExecutable)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    bench::Main<QCoreApplication> app(argc, argv);
    QTemporaryDir dir;
    stand().dir = dir.path();
    PathUtils::setProfileDirForTest(dir.path());
    PathUtils::setExeDirForTest(dir.path());
    VpnServiceNativeCalls::setNativeChannel(
        std::make_shared<VpnServiceNativeLinux>(dir.path() + "/autostart"));
    VPNService::setLanAddressesForTest(QStringList{});
    if (test::installCoreService(dir.path()) != PathUtils::serviceExePath() ||
        !QFile::copy(
            test::coreServicePath().section(QLatin1Char('/'), 0, -2) + QStringLiteral("/zelvinTestPeer"),
            dir.path() + QStringLiteral("/zelvinTestPeer")))
        return 1;

    test::HttpStubServer web([](const test::StubRequest&) {
        test::StubResponse response;
        response.body = "hello";
        return response;
    });
    if (!web.listen())
        return 1;
    stand().webPort = web.port();
    stand().socksPort = test::freeLoopbackPort();
    const nlohmann::json peerConfig = {
        {"log", {{"disabled", true}}},
        {"inbounds",
         {{{"type", "socks"}, {"tag", "in"}, {"listen", "127.0.0.1"}, {"listen_port", stand().socksPort}}}},
        {"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}}};
    test::TestPeer peer;
    if (!peer.start(dir.path(), QByteArray::fromStdString(peerConfig.dump())))
        return 1;

    auto& proxy = SettingManager::getConfig().proxy;
    for (int* port :
         {&proxy.mixed_port, &proxy.mixed_direct_port, &proxy.mixed_forword_port, &proxy.mixed_net_share_port,
          &proxy.mixed_forword_net_share_port, &proxy.cluster_port, &proxy.control_port})
        *port = test::freeLoopbackPort();
    SettingManager::getConfig().novice = false;
    SettingManager::getConfig().url_test = QStringLiteral("http://127.0.0.1:%1/generate_204").arg(web.port());
    QFile profile(dir.path() + QStringLiteral("/zelvin_subscribe.json"));
    if (!profile.open(QIODevice::WriteOnly) ||
        profile.write(QStringLiteral(R"({"items":[{"groupid":"p1","type":"singbox","remark":"one","servers":[
            {"type":"socks","tag":"HK 01","server":"127.0.0.1","server_port":%1}]}]})")
                          .arg(stand().socksPort)
                          .toUtf8()) < 0)
        return 1;
    profile.close();
    QCoro::waitFor(ServerManager::init());
    QCoro::waitFor(VPNService::init());
    ServerManager::addRecent(ServerManager::getConfig().getByTag(QStringLiteral("HK 01")));
    // The configuration the connect road writes before it starts the core.
    VPNServiceSetServerOptions options;
    if (QCoro::waitFor(VPNService::setServer(ServerManager::getUrltest(), options,
                                             PathUtils::serviceCoreConfigFilePath())))
        return 1;
    // A first connect lays the service's files out; from them the service says what it gives the
    // library, which then runs in the folder the service runs it in.
    if (!std::holds_alternative<double>(programToFirstByte()))
        return 1;
    QProcess print;
    print.start(PathUtils::serviceExePath(),
                {QStringLiteral("library-config"),
                 QStringLiteral("--service-config=") + PathUtils::serviceConfigFilePath()});
    if (!print.waitForFinished(30000) || print.exitCode() != 0)
        return 1;
    // Its own cache file, as the service keeps its own from start to start: a start of the service on
    // the cache file the library alone had just written took 30 ms longer.
    nlohmann::json printed =
        nlohmann::json::parse(print.readAllStandardOutput().toStdString(), nullptr, false);
    if (!printed.is_object())
        return 1;
    if (auto cache = printed["experimental"].find("cache_file"); cache != printed["experimental"].end())
        (*cache)["path"] = (dir.path() + QStringLiteral("/library_cache.db")).toStdString();
    stand().libraryConfig = dir.path() + QStringLiteral("/library.json");
    QFile library(stand().libraryConfig);
    if (!library.open(QIODevice::WriteOnly) || library.write(QByteArray::fromStdString(printed.dump())) < 0)
        return 1;
    library.close();
    stand().libraryDir = PathUtils::profileDir();
    return app.run();
}
