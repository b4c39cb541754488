/*
 * Reads the core's connection statistics from JSON and does the arithmetic on its counters.
 * Connections::fromJson takes the totals and, on request, three lists whose items are read by
 * their own records. Small helpers settle how absent, null and out-of-range values read; a value
 * of the wrong kind throws to the caller, and members read before it keep their new values.
 * StatNumber stays with whole numbers while they fit and goes over to double when they do not.
 */
#include "core/controller/connections.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

#include "foundation/clock.h"
#include "foundation/json_record.h"

namespace {

// Absent and null read as the empty text; anything else must be text.
QString connectionsText(const Json& map, const char* key)
{
    const Json* v = JsonRecord::find(map, key);
    return v ? JsonRecord::text(*v, key) : QString();
}

// Absent and null read as 0, and so does a number beyond the signed 64-bit range: no byte count or
// figure of the core comes near it, and sums and orders over such a value would mean nothing.
JsonNumber connectionsNumber(const Json& map, const char* key)
{
    const Json* v = JsonRecord::find(map, key);
    if (!v)
        return qint64(0);
    const JsonNumber n = JsonRecord::number(*v, key);
    // The bounds differ because the range runs from -2^63 to 2^63 - 1: the lower limit itself
    // fits, the upper one does not.
    if (const double* real = std::get_if<double>(&n)) {
        constexpr double kLimit = 9223372036854775808.0;  // 2^63
        if (!std::isfinite(*real) || *real >= kLimit || *real < -kLimit)
            return qint64(0);
    }
    return n;
}

// The lenient start time: absent, null or unparsable give none, a value of another kind fails.
std::optional<QDateTime> connectionsOptionalTime(const Json& map, const char* key)
{
    return Connections::parseTime(connectionsText(map, key));
}

// Appended one by one, so the records read before a faulty one stay.
template <class Record>
void connectionsList(const Json& object, const char* key, QList<Record>& into)
{
    const Json* v = JsonRecord::find(object, key);
    if (!v)
        return;
    for (const Json& item : JsonRecord::array(*v, key)) {
        Record record;
        // A null item skips object(), which would refuse it, and the record's fromJson leaves the
        // fresh record alone. The list therefore gains an entry with default values.
        JsonRecord::nested(key,
                           [&] { record.fromJson(item.is_null() ? item : JsonRecord::object(item, "")); });
        into.append(std::move(record));
    }
}

}  // namespace

// Whole numbers beyond 2^53 may be rounded, as a double holds only 53 significant bits.
double StatNumber::toDouble(const JsonNumber& n)
{
    return std::visit([](auto v) { return double(v); }, n);
}

// Stays whole while both sides are integers and the result fits. 5 - 3 gives the integer 2, 5 -
// 0.5 gives 4.5, and the lowest qint64 minus 1 gives a double near -2^63 instead of overflowing.
JsonNumber StatNumber::minus(const JsonNumber& a, const JsonNumber& b)
{
    qint64 whole = 0;
    if (isInteger(a) && isInteger(b) &&
        !__builtin_sub_overflow(std::get<qint64>(a), std::get<qint64>(b), &whole))
        return whole;
    return toDouble(a) - toDouble(b);
}

// Follows the same rule as minus(): the largest qint64 plus 1 gives 2^63 as a double.
JsonNumber StatNumber::plus(const JsonNumber& a, const JsonNumber& b)
{
    qint64 whole = 0;
    if (isInteger(a) && isInteger(b) &&
        !__builtin_add_overflow(std::get<qint64>(a), std::get<qint64>(b), &whole))
        return whole;
    return toDouble(a) + toDouble(b);
}

// Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN gives 0, and values out of range,
// infinities included, stop at the nearest limit.
qint64 StatNumber::truncated(const JsonNumber& n)
{
    if (isInteger(n))
        return std::get<qint64>(n);
    const double v = std::get<double>(n);
    if (std::isnan(v))
        return 0;
    // These tests must come before the cast, because converting a double outside the range is
    // undefined in C++. The largest qint64 has no exact double, hence the comparison with 2^63.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (v >= kLimit)
        return std::numeric_limits<qint64>::max();
    if (v < -kLimit)
        return std::numeric_limits<qint64>::min();
    return qint64(v);
}

void TrackerMetaData::fromJson(const Json& map)
{
    if (map.is_null())
        return;
    // Read in the core's order, so a fault names the first offending key; the dropped ones are checked
    // all the same.
    network = connectionsText(map, "network");
    connectionsText(map, "type");
    sourceIP = connectionsText(map, "sourceIP");
    destinationIP = connectionsText(map, "destinationIP");
    sourcePort = connectionsText(map, "sourcePort");
    destinationPort = connectionsText(map, "destinationPort");
    host = connectionsText(map, "host");
    connectionsText(map, "dnsMode");
    processPath = connectionsText(map, "processPath");
    packageName = connectionsText(map, "packageName");
    connectionsText(map, "user");
    protocol = connectionsText(map, "protocol");
}

// A record left unfilled, such as one made from a null list item, still has a valid start time:
// the moment it was created.
ConnectionIn::ConnectionIn() : start(Clock::currentDateTime())
{
}

void ConnectionIn::fromJson(const Json& map)
{
    if (map.is_null())
        return;
    // Appended, not assigned, so filling the same record twice adds up the chains.
    if (const Json* v = JsonRecord::find(map, "chains"))
        chains.append(JsonRecord::strictTexts(*v, "chains"));
    download = connectionsNumber(map, "download");
    upload = connectionsNumber(map, "upload");
    id = connectionsText(map, "id");
    rule = connectionsText(map, "rule");
    connectionsText(map, "rulePayload");
    // A start time is required here: absent, null or unparsable, it throws, whereas ConnectionOut
    // accepts having none.
    const Json* startValue = JsonRecord::find(map, "start");
    if (!startValue)
        JsonRecord::fail("start", "string", map.contains("start") ? map.at("start") : Json());
    const QString startText = JsonRecord::text(*startValue, "start");
    const auto parsed = Connections::parseTime(startText);
    // The value is text as it should be but holds no date, so the fault names "date-time" as the
    // kind expected.
    if (!parsed)
        throw TypeError(QStringLiteral("start"), QStringLiteral("date-time"), QStringLiteral("string"));
    // Set only after a good parse, so a fault leaves the old start, though the members above have
    // already changed.
    start = *parsed;
    if (const Json* meta = JsonRecord::find(map, "metadata"))
        JsonRecord::nested("metadata", [&] { metadata.fromJson(JsonRecord::object(*meta, "")); });
}

void ConnectionOut::fromJson(const Json& map)
{
    if (map.is_null())
        return;
    startTime = connectionsOptionalTime(map, "startTime");
    network = connectionsText(map, "network");
    source = connectionsText(map, "source");
    destination = connectionsText(map, "destination");
    fqdn = connectionsText(map, "fqdn");
    outbound = connectionsText(map, "outbound");
}

void ConnectionClosed::fromJson(const Json& map)
{
    if (map.is_null())
        return;
    id = connectionsText(map, "id");
    upload = connectionsNumber(map, "upload");
    download = connectionsNumber(map, "download");
}

void Connections::fromJson(const Json& map, bool withLists)
{
    if (map.is_null())
        return;
    const Json& object = JsonRecord::object(map, "");
    startTime = connectionsOptionalTime(object, "startTime");
    downloadTotal = connectionsNumber(object, "downloadTotal");
    uploadTotal = connectionsNumber(object, "uploadTotal");
    downloadTotalDirect = connectionsNumber(object, "downloadTotalDirect");
    uploadTotalDirect = connectionsNumber(object, "uploadTotalDirect");
    downloadSpeed = connectionsNumber(object, "downloadSpeed");
    uploadSpeed = connectionsNumber(object, "uploadSpeed");
    memory = connectionsNumber(object, "memory");
    connectionsOutCount = connectionsNumber(object, "connectionsOutCount");
    connectionsInCount = connectionsNumber(object, "connectionsInCount");
    goroutines = connectionsNumber(object, "goroutines");
    threadCount = connectionsNumber(object, "threadCount");
    // Without lists, the three list members keep what they held, and their keys in the reply are
    // not checked.
    if (!withLists)
        return;
    // connectionsList() appends, so reading a second reply into the same object adds to the lists
    // while the totals above are replaced.
    connectionsList(object, "connections", connections);
    connectionsList(object, "connectionsOut", connectionsOut);
    connectionsList(object, "closedConnections", closedConnections);
}

std::optional<QDateTime> Connections::parseTime(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    // The core writes nanoseconds; Qt reads at most milliseconds.
    static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
    QString trimmed = text;
    trimmed.replace(fraction, QStringLiteral("\\1"));
    QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    // A time with "Z" or an offset ends up in UTC, so 12:00:00+02:00 becomes 10:00:00. One without
    // a zone is parsed as local time and stays local.
    if (parsed.timeSpec() != Qt::LocalTime)
        parsed = parsed.toUTC();
    return parsed;
}
