#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>
#include <QTcpSocket>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "foundation/clock.h"
#include "foundation/event_registry.h"
#include "foundation/json_utils.h"
#include "foundation/listener_handle.h"
#include "foundation/race.h"
#include "support/http_stub_server.h"
#include "support/wait.h"

TEST(EventRegistry, ReplaceKeepsOrderAndRemovalDuringFireIsHonoured)
{
    EventRegistry<int> reg;
    QStringList calls;
    const int a = reg.add([&](int v) { calls << QStringLiteral("a%1").arg(v); });
    const int b = reg.add([&](int v) { calls << QStringLiteral("b%1").arg(v); });
    reg.set(a, [&](int v) { calls << QStringLiteral("A%1").arg(v); });
    reg.fire(1);
    EXPECT_EQ(calls, (QStringList{"A1", "b1"}));

    // A listener removing itself and the one after it: the later one is not called any more.
    calls.clear();
    reg.set(a, [&](int) {
        calls << "A";
        reg.remove(a);
        reg.remove(b);
    });
    reg.fire(2);
    EXPECT_EQ(calls, QStringList{"A"});
    EXPECT_TRUE(reg.isEmpty());
}

// Lets a held listener go on in a later loop turn.
struct Hold {
    Hold() { timer.setSingleShot(true); }
    void release() { timer.start(0); }
    QTimer timer;
};

TEST(EventRegistry, AwaitedListenersRunOneAfterTheOtherOnASnapshot)
{
    EventRegistry<QCoro::Task<>(const QString&)> reg;
    QStringList calls;
    Hold hold;
    int first = 0;
    int second = 0;
    // The first listener removes itself and the second while it runs, then suspends: its captures and the
    // argument must still be there when it goes on, and the removed second one must not run.
    first = reg.add([&, tag = QString::fromLatin1("first")](const QString& text) -> QCoro::Task<> {
        reg.remove(second);
        reg.remove(first);
        calls << tag + QLatin1Char(':') + text;
        co_await qCoro(&hold.timer, &QTimer::timeout);
        calls << tag + QLatin1Char(':') + text;
    });
    second = reg.add([&](const QString&) -> QCoro::Task<> {
        calls << "second";
        co_return;
    });
    reg.add([&](const QString& text) -> QCoro::Task<> {
        calls << "third:" + text;
        co_return;
    });

    // A temporary argument: the fire keeps its own copy.
    QCoro::Task<> firing = reg.fire(QString::fromLatin1("arg0"));
    EXPECT_EQ(calls, QStringList{"first:arg0"});
    EXPECT_FALSE(reg.contains(first));
    hold.release();
    test::run(std::move(firing));
    EXPECT_EQ(calls, (QStringList{"first:arg0", "first:arg0", "third:arg0"}));
    EXPECT_EQ(reg.size(), 1);
}

// A card's listeners: gone with the card, once, however the handle was passed on.
TEST(EventRegistry, AHeldListenerEndsWithItsLastHandleAndOnlyOnce)
{
    EventRegistry<int> reg;
    QList<int> seen;
    const int other = reg.add([&](int v) { seen << -v; });
    {
        ListenerHandle first(reg, [&](int v) { seen << v; });
        reg.fire(1);
        // Moved into a member and then over another handle: the listener stays while a handle holds it.
        ListenerHandle kept(std::move(first));
        EXPECT_FALSE(first.active());
        ListenerHandle replaced(reg, [&](int) { seen << 100; });
        replaced = std::move(kept);
        reg.fire(2);
        EXPECT_EQ(reg.size(), 2);
    }
    reg.fire(3);
    EXPECT_EQ(seen, (QList<int>{-1, 1, -2, 2, -3}));
    EXPECT_EQ(reg.ids(), std::vector<int>{other});

    // A listener that ends itself while the registry fires it.
    ListenerHandle once;
    once = ListenerHandle(reg, [&](int v) {
        seen << v * 10;
        once.reset();
    });
    seen.clear();
    reg.fire(4);
    reg.fire(5);
    EXPECT_EQ(seen, (QList<int>{-4, 40, -5}));
    EXPECT_FALSE(once.active());
}

TEST(JsonUtils, ParseErrorsNameOnlyThePosition)
{
    QString error;
    EXPECT_FALSE(JsonUtils::parse(QByteArray(R"({"password":"s3cret" x})"), &error).has_value());
    EXPECT_FALSE(error.contains("s3cret"));
    EXPECT_TRUE(error.contains("byte"));

    auto ok = JsonUtils::parse(QByteArray(R"({"b":1,"a":"ü"})"));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(JsonUtils::dump(*ok, -1), QByteArray(R"({"b":1,"a":"ü"})"));
    EXPECT_EQ(JsonUtils::str(*ok, "a"), QString::fromUtf8("ü"));
    EXPECT_EQ(JsonUtils::str(*ok, "b", "def"), QString("def"));
}

// A text read from JSON is the text written: leading marks (U+FEFF) stay, however many, so a tag
// read back still names the server stored under it.
TEST(JsonUtils, TextsKeepEveryLeadingByteOrderMark)
{
    const QChar mark(0xFEFF);
    for (const QString& text :
         {QString(mark) + "name", QString(mark) + mark, QString(mark) + mark + mark + "x",
          "a" + QString(mark), QString(mark), QStringLiteral("plain")}) {
        SCOPED_TRACE(text.toStdString());
        Json j;
        j["tag"] = text;
        j["list"] = Json::array({text});
        const auto back = JsonUtils::parse(JsonUtils::dump(j, -1));
        ASSERT_TRUE(back);
        EXPECT_EQ(JsonUtils::str(*back, "tag"), text);
        EXPECT_EQ(JsonUtils::strList(*back, "list"), QStringList{text});
        EXPECT_EQ((*back)["tag"].get<QString>(), text);
        EXPECT_EQ(JsonUtils::fromStd(text.toStdString()), text);
    }
}

TEST(JsonUtils, LatinConstantsAreWrittenAsTexts)
{
    static constexpr QLatin1String tag{"direct_out"};
    Json j;
    j["tag"] = tag;
    j["list"] = Json::array({tag, QLatin1String("caf\xe9")});
    EXPECT_EQ(JsonUtils::dump(j, -1),
              QByteArray("{\"tag\":\"direct_out\",\"list\":[\"direct_out\",\"caf\xc3\xa9\"]}"));
}

TEST(Clock, FixedSourceGivesMicrosecondsAndOffset)
{
    Clock::setSource([] {
        LocalTime t;
        t.usecSinceEpoch = 1780880707123456LL;  // 2026-06-08 01:05:07.123456 UTC
        t.offsetSeconds = 8 * 3600;
        return t;
    });
    const LocalTime now = Clock::now();
    EXPECT_EQ(now.microsecondOfMillisecond(), 456);
    EXPECT_EQ(now.dateTime().toString("yyyy-MM-dd HH:mm:ss.zzz"), QString("2026-06-08 09:05:07.123"));
    Clock::reset();
}

TEST(Race, FirstContenderWins)
{
    test::HttpStubServer server([](const test::StubRequest&) { return test::StubResponse{}; });
    ASSERT_TRUE(server.listen());
    QTcpSocket socket;
    Race race;
    race.on(1, &socket, &QTcpSocket::connected);
    race.timeout(2, 5000);
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    EXPECT_EQ(test::run(race.wait()), 1);

    Race slow;
    QTimer never;
    slow.on(1, &never, &QTimer::timeout);
    slow.timeout(2, 10);
    EXPECT_EQ(test::run(slow.wait()), 2);
}
