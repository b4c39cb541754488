/*
 * Checks how Connections::fromJson() turns a snapshot of the core into typed counters, times and
 * lists, and how StatNumber calculates with those counters. A counter holds either a qint64 or a
 * double, so std::get with the wrong kind throws and fails the test. The second argument of
 * fromJson() decides whether the connection lists are read. A null counter or one out of range
 * becomes a whole 0, whereas a value of the wrong kind throws TypeError and leaves what was read
 * before it in place.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/controller/connections.h"
#include "foundation/json_record.h"
#include "foundation/type_error.h"

namespace {

Json snapshotJson(const char* text)
{
    return Json::parse(text);
}

}  // namespace

TEST(ConnectionsSnapshotTest, CountersKeepTheirKind)
{
    Connections snapshot;
    // The start "x" is unreadable and would make a read with lists throw, so this also shows that
    // the list is not even looked at.
    snapshot.fromJson(snapshotJson(R"({"downloadTotal": 10, "uploadTotal": 1.5, "uploadTotalDirect": 1,
        "downloadTotalDirect": null, "memory": 9007199254740993, "connections": [{"start": "x"}]})"),
                      false);
    EXPECT_EQ(std::get<qint64>(snapshot.downloadTotal), 10);
    EXPECT_DOUBLE_EQ(std::get<double>(snapshot.uploadTotal), 1.5);
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; a detour through one would give
    // 9007199254740992.
    EXPECT_EQ(std::get<qint64>(snapshot.memory), 9007199254740993LL) << "no trip through a double";
    EXPECT_EQ(std::get<qint64>(snapshot.downloadTotalDirect), 0);
    EXPECT_TRUE(snapshot.connections.isEmpty()) << "lists are not read without withLists";
    EXPECT_FALSE(snapshot.startTime.has_value());
    // Whole minus whole stays whole; a real on either side gives a real.
    EXPECT_TRUE(StatNumber::isInteger(StatNumber::minus(snapshot.downloadTotal, snapshot.uploadTotalDirect)));
    EXPECT_FALSE(StatNumber::isInteger(StatNumber::minus(snapshot.uploadTotal, snapshot.uploadTotalDirect)));
}

TEST(ConnectionsSnapshotTest, NumbersBeyondTheSigned64BitRangeReadAsMissing)
{
    // 9223372036854775808 is one above the largest qint64 and 18446744073709551615 is the largest
    // unsigned value. The two written as reals are out of range as well and come back as a whole
    // 0, not as a double.
    for (const char* number : {"1e300", "-1e19", "9223372036854775808", "18446744073709551615"}) {
        SCOPED_TRACE(number);
        Connections snapshot;
        // The same number is placed at the top level and inside a connection. The valid start
        // keeps the read from stopping at that connection.
        snapshot.fromJson(
            snapshotJson((std::string(R"({"connections": [{"start": "2026-01-02T03:04:05Z", "download": )") +
                          number + R"(}], "downloadTotal": )" + number + "}")
                             .c_str()),
            true);
        EXPECT_EQ(std::get<qint64>(snapshot.downloadTotal), 0);
        ASSERT_EQ(snapshot.connections.size(), 1);
        EXPECT_EQ(std::get<qint64>(snapshot.connections[0].download), 0);
    }
    Connections top;
    // The largest qint64 itself still fits and is kept exactly.
    top.fromJson(snapshotJson(R"({"downloadTotal": 9223372036854775807})"), false);
    EXPECT_EQ(std::get<qint64>(top.downloadTotal), std::numeric_limits<qint64>::max());
    // Sums and orders over the largest figures leave the whole numbers instead of wrapping.
    const JsonNumber sum = StatNumber::plus(top.downloadTotal, top.downloadTotal);
    EXPECT_DOUBLE_EQ(StatNumber::toDouble(sum), 2.0 * 9223372036854775807.0);
    // -2 - 9223372036854775807 is one below the smallest qint64, so the result becomes a real near
    // -9.22e18.
    const JsonNumber below = StatNumber::minus(qint64(-2), top.downloadTotal);
    EXPECT_LT(StatNumber::toDouble(below), -9.2e18);
    // truncated() stops at the ends of the qint64 range when the real lies outside it.
    EXPECT_EQ(StatNumber::truncated(sum), std::numeric_limits<qint64>::max());
    EXPECT_EQ(StatNumber::truncated(below), std::numeric_limits<qint64>::min());
}

TEST(ConnectionsSnapshotTest, StartTimes)
{
    struct Case {
        const char* json;
        bool present;
        Qt::TimeSpec zone;
        // Compared only for Qt::UTC: the instant of a time without a zone depends on the machine's
        // own zone, so that row holds a plain 0.
        qint64 utcMsec;
    };
    // 10:00 at +02:00 is 08:00 UTC, or 1714550400 seconds since the epoch. The fraction .123456789
    // is cut to 123 milliseconds, and the offset is given up for UTC.
    const Case cases[] = {
        {R"({"startTime": "2024-05-01T10:00:00.123456789+02:00"})", true, Qt::UTC, 1714550400123},
        {R"({"startTime": "2024-05-01T08:00:00Z"})", true, Qt::UTC, 1714550400000},
        {R"({"startTime": "2024-05-01T08:00:00"})", true, Qt::LocalTime, 0},
        {R"({"startTime": "not a date"})", false, Qt::UTC, 0},
        {R"({"startTime": ""})", false, Qt::UTC, 0},
        {R"({"startTime": null})", false, Qt::UTC, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Connections snapshot;
        snapshot.fromJson(snapshotJson(c.json), false);
        // Asserted because the lines below dereference the optional.
        ASSERT_EQ(snapshot.startTime.has_value(), c.present);
        if (!c.present)
            continue;
        EXPECT_EQ(snapshot.startTime->timeSpec(), c.zone);
        if (c.zone == Qt::UTC) {
            EXPECT_EQ(snapshot.startTime->toMSecsSinceEpoch(), c.utcMsec);
        }
    }
}

TEST(ConnectionsSnapshotTest, WrongKindsStopTheReadAndKeepWhatCameBefore)
{
    struct Case {
        const char* name;
        const char* json;
        // What the snapshot must still hold after the throw: the counter read before the fault and
        // the number of connections finished before it.
        qint64 downloadTotal;
        qsizetype connections;
    };
    // In the port row the first connection is complete and stays, while the second fails on the
    // number 443 and is not added, which leaves 1. In the row without a start, downloadTotal keeps
    // its 3 because it is read before the list.
    const Case cases[] = {
        {"a counter given as text", R"({"downloadTotal": 5, "uploadTotal": "7"})", 5, 0},
        {"a start time of another kind", R"({"startTime": 12})", 0, 0},
        {"a connection without start", R"({"downloadTotal": 3, "connections": [{"id": "a"}]})", 3, 0},
        {"an unreadable start", R"({"connections": [{"start": "soon"}]})", 0, 0},
        {"a port given as a number",
         R"({"connections": [{"start": "2024-05-01T08:00:00Z"},
                             {"start": "2024-05-01T08:00:00Z", "metadata": {"sourcePort": 443}}]})",
         0, 1},
        {"a chain entry that is no text",
         R"({"connections": [{"start": "2024-05-01T08:00:00Z", "chains": [1]}]})", 0, 0},
        {"a list that is no list", R"({"connections": {"start": "2024-05-01T08:00:00Z"}})", 0, 0},
        {"an array instead of the object", R"([1, 2])", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connections snapshot;
        EXPECT_THROW(snapshot.fromJson(snapshotJson(c.json), true), TypeError);
        EXPECT_EQ(std::get<qint64>(snapshot.downloadTotal), c.downloadTotal);
        EXPECT_EQ(snapshot.connections.size(), c.connections);
    }
}

TEST(ConnectionsSnapshotTest, ListsWithTheirRecords)
{
    Connections snapshot;
    // Each list ends in a null. It keeps its place as a record with default values instead of
    // being dropped, so both sizes are 2.
    snapshot.fromJson(snapshotJson(R"({"connections": [
        {"id": "c1", "chains": ["JP 02", "urltest_out"], "download": 300, "upload": 2.5, "rule": "domain=x => JP 02",
         "rulePayload": "x", "start": "2024-05-01T08:00:00Z",
         "metadata": {"network": "tcp", "type": "mixed", "sourceIP": "127.0.0.1", "sourcePort": "50000",
                      "destinationPort": "443", "host": "example.org", "dnsMode": "normal", "user": "",
                      "protocol": "tls"}},
        null],
        "connectionsOut": [{"startTime": "bad", "outbound": "JP 02", "fqdn": "example.org"}, null]})"),
                      true);
    ASSERT_EQ(snapshot.connections.size(), 2);
    const ConnectionIn& first = snapshot.connections.at(0);
    EXPECT_EQ(first.id, "c1");
    EXPECT_EQ(first.chains, (QStringList{"JP 02", "urltest_out"}));
    EXPECT_EQ(std::get<qint64>(first.download), 300);
    EXPECT_DOUBLE_EQ(std::get<double>(first.upload), 2.5);
    EXPECT_EQ(first.metadata.sourcePort, "50000");
    EXPECT_EQ(first.metadata.host, "example.org");
    EXPECT_EQ(first.metadata.protocol, "tls");
    EXPECT_EQ(first.start.toMSecsSinceEpoch(), 1714550400000);
    const ConnectionIn& empty = snapshot.connections.at(1);
    EXPECT_TRUE(empty.id.isEmpty());
    EXPECT_TRUE(empty.chains.isEmpty());
    EXPECT_EQ(std::get<qint64>(empty.download), 0);
    EXPECT_TRUE(empty.start.isValid()) << "a null connection starts at the moment it was made";
    ASSERT_EQ(snapshot.connectionsOut.size(), 2);
    EXPECT_EQ(snapshot.connectionsOut.at(0).outbound, "JP 02");
    // An unreadable startTime here only leaves the optional empty, whereas an unreadable start in
    // "connections" stops the whole read.
    EXPECT_FALSE(snapshot.connectionsOut.at(0).startTime.has_value());

    Connections nulls;
    // A null in place of the list reads as an empty list, while an object there throws.
    nulls.fromJson(snapshotJson(R"({"connections": null})"), true);
    EXPECT_TRUE(nulls.connections.isEmpty());
    Connections none;
    // An empty Json is accepted in place of the whole object, where an array throws.
    none.fromJson(Json(), true);
    EXPECT_EQ(std::get<qint64>(none.threadCount), 0);
}
