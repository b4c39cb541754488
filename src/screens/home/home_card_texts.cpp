/*
 * Turns a statistics snapshot into the finished strings of the home cards, arrows and units
 * included. The constructor sets the idle texts through resetWidgetNotifier(), and
 * applyConnections() later overwrites them, using the static formatters traffic(), runDuration()
 * and count(). Every string goes through a TextNotifier, which signals only a real change, so
 * repeated equal snapshots cause no redraw. The exit address is not taken from a snapshot: here
 * only the reset writes it.
 */
#include "screens/home/home_card_texts.h"

#include <cmath>

namespace {

const QString kHomeUp = QStringLiteral("↑ ");
const QString kHomeDown = QStringLiteral("↓ ");

}  // namespace

void TextNotifier::setValue(const QString& value)
{
    if (value_ == value)
        return;
    // Stored before the signal, so a slot that reads value() already gets the new text.
    value_ = value;
    Q_EMIT changed(value_);
}

HomeCardTexts::HomeCardTexts(QObject* parent) : QObject(parent)
{
    resetWidgetNotifier();
}

// The zero texts are spelled exactly as the formatters write a zero, so a first snapshot of zero
// traffic changes none of those lines.
void HomeCardTexts::resetWidgetNotifier()
{
    runTimeInfo.setValue(QStringLiteral("0:00:00"));
    memoryInfo.setValue(QStringLiteral("0 B"));
    connectionsInfo.setValue(QString());
    outletIpByCurrentSelectedInfo.setValue(QString());
    trafficTotalUpload.setValue(kHomeUp + QStringLiteral("0 B"));
    trafficTotalDownload.setValue(kHomeDown + QStringLiteral("0 B"));
    trafficProxyUpload.setValue(kHomeUp + QStringLiteral("0 B"));
    trafficProxyDownload.setValue(kHomeDown + QStringLiteral("0 B"));
    trafficSpeedUpload.setValue(kHomeUp + QStringLiteral("0 B/s"));
    trafficSpeedDownload.setValue(kHomeDown + QStringLiteral("0 B/s"));
}

void HomeCardTexts::applyConnections(const Connections& snapshot, const QDateTime& now, bool devMode)
{
    // Without a start time the last run time stays on the card.
    if (snapshot.startTime)
        runTimeInfo.setValue(runDuration(snapshot.startTime->secsTo(now)));
    trafficTotalUpload.setValue(kHomeUp + traffic(snapshot.uploadTotal));
    trafficTotalDownload.setValue(kHomeDown + traffic(snapshot.downloadTotal));
    // The proxy's share is the total less the direct traffic: 5 MB in total with 2 MB direct shows
    // as "3.0 MB".
    trafficProxyUpload.setValue(kHomeUp +
                                traffic(StatNumber::minus(snapshot.uploadTotal, snapshot.uploadTotalDirect)));
    trafficProxyDownload.setValue(
        kHomeDown + traffic(StatNumber::minus(snapshot.downloadTotal, snapshot.downloadTotalDirect)));
    trafficSpeedUpload.setValue(kHomeUp + traffic(snapshot.uploadSpeed) + QStringLiteral("/s"));
    trafficSpeedDownload.setValue(kHomeDown + traffic(snapshot.downloadSpeed) + QStringLiteral("/s"));
    QString memory = traffic(snapshot.memory);
    QString connections = count(snapshot.connectionsInCount);
    // Developer mode appends further counts after slashes, as in "80.0 MB/120/14" for memory,
    // goroutines and threads.
    if (devMode) {
        memory +=
            QLatin1Char('/') + count(snapshot.goroutines) + QLatin1Char('/') + count(snapshot.threadCount);
        connections += QLatin1Char('/') + count(snapshot.connectionsOutCount);
    }
    memoryInfo.setValue(memory);
    connectionsInfo.setValue(connections);
}

// Tries the units from the largest down, so each test may rely on the larger ones having failed.
// 2621440 reaches 2^20 and gives 2621440 / 1048576, "2.5 MB".
QString HomeCardTexts::traffic(const JsonNumber& bytes)
{
    const double n = StatNumber::toDouble(bytes);
    if (n < 0 || std::isnan(n))
        return QString();
    const auto scaled = [n](int power, const char* unit) {
        return QString::number(n / std::pow(2.0, power), 'f', 1) + QLatin1Char(' ') + QLatin1String(unit);
    };
    if (n > std::pow(2.0, 60))
        return QStringLiteral("> 1000 PB");
    if (n > std::pow(2.0, 50))
        return scaled(50, "PB");
    if (n >= std::pow(2.0, 40))
        return scaled(40, "TB");
    if (n >= std::pow(2.0, 30))
        return scaled(30, "GB");
    if (n >= std::pow(2.0, 20))
        return scaled(20, "MB");
    if (n >= 1024)
        return scaled(10, "KB");
    return QString::number(qint64(n)) + QStringLiteral(" B");
}

QString HomeCardTexts::runDuration(qint64 seconds)
{
    // A start time a little in the future (clock skew) shows as zero, not as a negative time.
    seconds = std::max<qint64>(seconds, 0);
    // 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds: "1:02:05".
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString HomeCardTexts::count(const JsonNumber& value)
{
    if (const auto* whole = std::get_if<qint64>(&value))
        return QString::number(*whole);
    // Reached only when the number is not a qint64, so it must hold a double.
    return QString::number(std::get<double>(value));
}
