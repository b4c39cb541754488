// The live connections model under a busy core: every second a feed message of 5,000 open
// connections, a fifth of them new each time (the rest gone), for 60 messages. Each message is parsed,
// folded and listed in the download order as the screen does it; each update stays well under 16 ms,
// and the resident size stays flat once the quiet groups are pruned. Parsing, reading and freeing the
// snapshot run on workers in the screen; the fold and the list on the user-interface thread.
// Built with -DZELVIN_BUILD_BENCH=ON; run ./build/bench/net_connections_bench.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>
#include "core/controller/net_connections_model.h"
#include "screens/monitor/net_connections_screen.h"

#include "foundation/json_utils.h"

namespace {

constexpr int kLive = 5'000;
constexpr int kMessages = 60;
constexpr int kNewPerMessage = kLive / 5;

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

QString feedMessage(int round)
{
    QString text = QStringLiteral(R"({"connections":[)");
    const int first = round * kNewPerMessage;
    for (int i = 0; i < kLive; ++i) {
        const int id = first + i;
        if (i)
            text += QLatin1Char(',');
        // A few hundred hosts and processes, so groups hold several connections each.
        text += QStringLiteral(R"({"id":"c%1","download":%2,"upload":%3,"start":"2026-05-01T10:00:00Z",)"
                               R"x("rule":"domain_suffix=h%4.test => route(proxy)","chains":["proxy-%5"],)x"
                               R"("metadata":{"network":"tcp","sourceIP":"127.0.0.1","sourcePort":"%6",)"
                               R"("destinationIP":"10.0.%7.%8","destinationPort":"443","host":"h%4.test",)"
                               R"("processPath":"/usr/bin/app%9","protocol":"tls"}})")
                    .arg(id)
                    .arg(qint64(round - id / kNewPerMessage + 5) * 1500)
                    .arg(qint64(round - id / kNewPerMessage + 5) * 120)
                    .arg(id % 2000)
                    .arg(id % 7)
                    .arg(10000 + id % 50000)
                    .arg(id % 250)
                    .arg(id % 200)
                    .arg(id % 40);
    }
    text += QStringLiteral("]}");
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    NetConnectionsModel model;
    model.tagName = [](const QString& tag) { return tag; };
    if (qEnvironmentVariableIsSet("NOPRUNE"))
        model.maxInactiveGroups = 1 << 30;
    QDateTime clock = QDateTime::currentDateTimeUtc();
    model.now = [&clock] { return clock; };

    QList<double> jsonMs;
    QList<double> readMs;
    QList<double> foldMs;
    QList<double> listMs;
    QList<double> freeMs;
    QList<double> rowsMs;
    QList<double> viewMs;
    NetConnectionInboundRows inboundRows;
    KeyedRowModel<NetConnectionRow> rows([](const NetConnectionRow& row) { return row.key; });
    long rssAt10 = 0;
    long rssMax = 0;
    for (int round = 0; round < kMessages; ++round) {
        const QString message = feedMessage(round);  // made outside the timing, as the socket hands it over
        QElapsedTimer timer;
        timer.start();
        const auto json = JsonUtils::parse(message);
        jsonMs.append(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        Connections snapshot;
        snapshot.fromJson(*json, true);
        const QList<NetConnectionKey> keys = NetConnectionsModel::keysOf(snapshot);
        readMs.append(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        // What the user-interface thread does; the two steps above run on a worker.
        model.fold(snapshot, keys);
        foldMs.append(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        const auto shown = model.shown({}, ConnectionsSortType::download);
        listMs.append(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        QList<NetConnectionRow> made = inboundRows.rows(model, shown, clock);
        rowsMs.append(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        rows.setRows(std::move(made));  // compares with the shown rows and tells the view what changed
        viewMs.append(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        snapshot = {};  // the screen hands this to a worker
        freeMs.append(double(timer.nsecsElapsed()) / 1e6);
        clock = clock.addSecs(1);
        const long rss = residentKb();
        if (round == 10)
            rssAt10 = rss;
        if (round >= 10)
            rssMax = std::max(rssMax, rss);
        if (round == kMessages - 1)
            std::printf("groups at the end: %lld (shown %lld)\n", qlonglong(model.groups().size()),
                        qlonglong(shown.size()));
    }
    const auto report = [](const char* what, QList<double> ms) {
        std::sort(ms.begin(), ms.end());
        std::printf("%-28s median %.2f ms, 95th %.2f ms, worst %.2f ms\n", what, ms[ms.size() / 2],
                    ms[int(ms.size() * 0.95)], ms.last());
    };
    report("JSON parse", jsonMs);
    report("snapshot read and keys", readMs);
    report("fold into groups", foldMs);
    report("filter and order the list", listMs);
    report("rows of the list", rowsMs);
    report("rows handed to the view", viewMs);
    report("free the snapshot", freeMs);
    std::printf("resident after 10 messages %ld KB, highest after that %ld KB\n", rssAt10, rssMax);
    return 0;
}
