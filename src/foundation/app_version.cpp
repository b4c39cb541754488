/*
 * Derives the version texts from one dotted constant and orders two versions. The next and release
 * forms are cut from that constant on each call, so changing it changes them too, while the
 * package version comes from the build configuration.
 */
#include "foundation/app_version.h"

#include <QStringList>

namespace {

const char* const kBuildinVersion = "1.2.20.2308";

int sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

}  // namespace

QString AppUtils::getBuildinVersion()
{
    return QString::fromLatin1(kBuildinVersion);
}

QString AppUtils::getNextBuildinVersion()
{
    QStringList parts = getBuildinVersion().split(QLatin1Char('.'));
    // The last part 2308 becomes 2309, giving "1.2.20.2309"; nothing carries into the parts before
    // it.
    parts.last() = QString::number(parts.last().toLongLong() + 1);
    return parts.join(QLatin1Char('.'));
}

QString AppUtils::getReleaseVersion()
{
    const QStringList parts = getBuildinVersion().split(QLatin1Char('.'));
    return parts.mid(0, 3).join(QLatin1Char('.')) + QLatin1Char('+') + parts.value(3);
}

QString AppUtils::getPackgetVersion()
{
    return QString::fromLatin1(packageVersionText());
}

QDateTime AppUtils::buildDateTime()
{
    return QDateTime(QDate(2026, 6, 8), QTime(10, 33, 45), Qt::LocalTime);
}

int VersionCompareUtils::compareVersion(const QString& a, const QString& b)
{
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    if (pa.size() == pb.size()) {
        for (qsizetype i = 0; i < pa.size(); ++i) {
            bool okA = false;
            bool okB = false;
            const qlonglong na = pa[i].toLongLong(&okA);
            const qlonglong nb = pb[i].toLongLong(&okB);
            // A remote version may carry a part like "2b"; such parts are ordered as text.
            const int c = (okA && okB) ? (na < nb ? -1 : (na > nb ? 1 : 0)) : sign(pa[i].compare(pb[i]));
            // The first differing part decides: "1.2.9" against "1.2.10" gives -1 since 9 < 10,
            // though plain text order would say 1.
            if (c != 0)
                return c;
        }
    }
    // Equal parts can still be different texts: "1.02" and "1.2" reach this line and give -1. Only
    // identical texts give 0.
    return sign(a.compare(b));
}
