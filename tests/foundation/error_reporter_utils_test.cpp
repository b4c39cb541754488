/*
 * Checks the alert raised when a failure text speaks of a full disk, and the client that filters
 * error events and posts them as envelopes. The client tests talk to a local HTTP stub, and their
 * fixture hands the client its settings, device data and clock through callbacks. Filter rules are
 * tested by calling beforeSend directly; sending is tested through start() and then capture(), in
 * that order, because a client that has not started sends nothing. What reaches the stub is taken
 * apart again with parseEnvelope and unzipBytes.
 */
#include <gtest/gtest.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <QBuffer>
#include <QRandomGenerator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "foundation/app_flags.h"
#include "foundation/app_version.h"
#include "foundation/clock.h"
#include "foundation/error_reporter_utils.h"
#include "foundation/path_utils.h"
#include "support/http_stub_server.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

class ErrorReporterUtilsTest : public test::TempProfileDir {};

TEST_F(ErrorReporterUtilsTest, OnlyAFullDiskRaisesTheAlertEveryTime)
{
    int alerts = 0;
    ErrorReporterUtils::setNoSpaceAlertForTest([&] { ++alerts; });

    // Another write error and a bare errno 11 are not a full disk: the answer is false and the
    // handler stays uncalled.
    EXPECT_FALSE(ErrorReporterUtils::tryReportNoSpace("write x failed: Permission denied"));
    EXPECT_FALSE(ErrorReporterUtils::tryReportNoSpace("errno = 11"));
    EXPECT_EQ(alerts, 0);

    EXPECT_TRUE(
        ErrorReporterUtils::tryReportNoSpace("write x failed: No space left on device (errno = 112)"));
    // The number is enough without the words, and a second match calls the handler again, so the
    // count reaches 2.
    EXPECT_TRUE(ErrorReporterUtils::tryReportNoSpace("errno = 112"));
    EXPECT_EQ(alerts, 2);

    ErrorReporterUtils::setNoSpaceAlertForTest(nullptr);
    // With the test's handler taken away the text is still recognised, so the answer does not
    // depend on that handler.
    EXPECT_TRUE(ErrorReporterUtils::tryReportNoSpace("errno = 112"));
}

TEST_F(ErrorReporterUtilsTest, AHandlerThatFailsToWriteDoesNotReenterTheAlert)
{
    int alerts = 0;
    bool innerAnswer = false;
    // Asks the same question from inside the alert, as a handler would whose own write hits the
    // full disk. The inner call must still answer true but not call the handler again, or each
    // alert would start another without end.
    ErrorReporterUtils::setNoSpaceAlertForTest([&] {
        ++alerts;
        innerAnswer = ErrorReporterUtils::tryReportNoSpace("errno = 112");
    });
    EXPECT_TRUE(ErrorReporterUtils::tryReportNoSpace("errno = 112"));
    EXPECT_EQ(alerts, 1);
    EXPECT_TRUE(innerAnswer);
}

// ---- the reporting client

ErrorReportException exceptionWith(const QString& type, std::optional<QString> value)
{
    return {type, std::move(value), {}};
}

// The tag map is set though empty, because beforeSend adds its paused tag only where an event
// already has a map.
ErrorReportEvent eventWith(QList<ErrorReportException> exceptions,
                           ErrorReportLevel level = ErrorReportLevel::error)
{
    ErrorReportEvent e;
    e.level = level;
    e.exceptions = std::move(exceptions);
    e.tags = ErrorReportTags{};
    return e;
}

LocalTime at(const QDateTime& time)
{
    // Milliseconds times 1000 are microseconds, so one second after the epoch becomes 1 000 000.
    return LocalTime{time.toMSecsSinceEpoch() * 1000, 0};
}

// One item of an envelope: its header and its payload bytes.
struct EnvelopeItem {
    Json header;
    QByteArray payload;
};

struct Envelope {
    Json header;
    QList<EnvelopeItem> items;

    // Returns the first item of the type, narrowed by filename if one is given, or nullptr. A
    // header without the key counts as an empty string. The pointer leads into items, so it must
    // not outlive the envelope.
    const EnvelopeItem* find(const char* type, const char* filename = nullptr) const
    {
        for (const EnvelopeItem& item : items) {
            if (item.header.value("type", "") == type &&
                (!filename || item.header.value("filename", "") == filename))
                return &item;
        }
        return nullptr;
    }
};

// Reads the envelope by the item lengths, the way the service does; fails the test on any mismatch.
Envelope parseEnvelope(const QByteArray& body)
{
    Envelope envelope;
    qsizetype pos = body.indexOf('\n');
    EXPECT_GT(pos, 0);
    envelope.header = Json::parse(body.left(pos).toStdString());
    ++pos;
    while (pos < body.size()) {
        const qsizetype end = body.indexOf('\n', pos);
        // Stops here because end is -1, and the offsets below would be computed from it.
        if (end < 0) {
            ADD_FAILURE() << "item header without a line break";
            break;
        }
        EnvelopeItem item;
        item.header = Json::parse(body.mid(pos, end - pos).toStdString());
        const qsizetype length = item.header.at("length").get<qsizetype>();
        item.payload = body.mid(end + 1, length);
        // mid() returns fewer bytes when the body ends early, so a length that promises too much
        // shows up here.
        EXPECT_EQ(item.payload.size(), length);
        // A payload may hold line breaks itself, so only the length tells where it ends. With the
        // header's break at 100 and a length of 7, the payload is bytes 101 to 107, its closing
        // break is at 108 and the next item starts at 109.
        pos = end + 1 + length;
        EXPECT_EQ(body.mid(pos, 1), "\n");
        ++pos;
        envelope.items.append(item);
    }
    return envelope;
}

// Takes the bytes by value because QBuffer needs an array it may modify. An archive that does not
// open gives an empty map, which then fails the caller's comparison. QMap sorts by key, so the
// names come out alphabetically whatever their order in the archive.
QMap<QString, QByteArray> unzipBytes(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    QMap<QString, QByteArray> members;
    if (!zip.open(QuaZip::mdUnzip))
        return members;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFile in(&zip);
        in.open(QIODevice::ReadOnly);
        members.insert(zip.getCurrentFileName(), in.readAll());
    }
    return members;
}

class ErrorReportClientTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        test::TempProfileDir::SetUp();
        // The stub has to listen first, since the address in the next line needs its port.
        ASSERT_TRUE(stub_.listen());
        settings_.reportHost = QStringLiteral("127.0.0.1:%1").arg(stub_.port());
        SentryUtilsPrivate::options().scheme = QStringLiteral("http");
        // Both callbacks read the fixture's members when they are called, so a test can change
        // settings_ even after start() and the next capture follows the new values.
        SentryUtilsPrivate::setSources([this] { return settings_; }, [this] { return device_; });
        // Inside the report window unless a test moves the clock.
        Clock::setSource([] { return at(AppUtils::buildDateTime().addDays(1)); });
    }
    void TearDown() override
    {
        stub_.close();
        // The clock source and the flags are not part of the fixture object, so a moved clock or a
        // paused window would otherwise carry over into the next test.
        Clock::reset();
        AppFlags::reset();
        test::TempProfileDir::TearDown();
    }

    void start() { test::run(SentryUtilsPrivate::init()); }

    // Answers whether the report was sent. Callers that capture more than once use a new text each
    // time, because beforeSend drops a text it remembers.
    bool capture(const QString& value, QString stack = {}, ZipUtils::NamedTexts attachments = {})
    {
        return test::run(
            SentryUtils::captureException(exceptionWith("FormatException", value), stack, attachments));
    }

    // Gives each request the same small answer; the tests look at what was asked through
    // stub_.requests().
    test::HttpStubServer stub_{[](const test::StubRequest&) {
        test::StubResponse r;
        r.body = R"({"id":"x"})";
        return r;
    }};
    ErrorReportSettings settings_;
    // These three values return in the envelope as the tags did, firstLaunch and installRefer, and
    // the first one also as the user id.
    ErrorReportDevice device_{QStringLiteral("0b7a3c1e-did"), true, QStringLiteral("windows")};
};

TEST_F(ErrorReportClientTest, SendFilterTable)
{
    const QString newer = AppUtils::getNextBuildinVersion();
    const QString built = AppUtils::getBuildinVersion();
    const QString type = SentryUtilsPrivate::kPlatformCallErrorType;
    // The rows pin down how a match is made. Clipboard noise needs type and text together, and
    // both may be parts of longer strings; the key phrase counts only at the start of the text.
    // One matching exception drops the event even when it stands behind a plain one. An empty
    // minVersion sets no limit, the build's own version still passes, and paused changes only the
    // tag, not the decision.
    const struct {
        const char* label;
        ErrorReportEvent event;
        QString minVersion;
        bool paused;
        bool sent;
    } cases[] = {
        {"error event", eventWith({exceptionWith("StateError", "a")}), {}, false, true},
        {"debug level",
         eventWith({exceptionWith("StateError", "b")}, ErrorReportLevel::debug),
         {},
         false,
         false},
        {"info level",
         eventWith({exceptionWith("StateError", "c")}, ErrorReportLevel::info),
         {},
         false,
         true},
        {"clipboard noise",
         eventWith(
             {exceptionWith("StateError", "d"), exceptionWith(type + "Wrapped", "x Clipboard error y")}),
         {},
         false,
         false},
        {"clipboard type, other text", eventWith({exceptionWith(type, "Channel closed")}), {}, false, true},
        {"clipboard text, other type",
         eventWith({exceptionWith("StateError", "Clipboard error")}),
         {},
         false,
         true},
        {"clipboard type without text", eventWith({exceptionWith(type, std::nullopt)}), {}, false, true},
        {"minimum version above this build", eventWith({exceptionWith("StateError", "e")}), newer, false,
         false},
        {"minimum version of this build", eventWith({exceptionWith("StateError", "f")}), built, false, true},
        {"window paused", eventWith({exceptionWith("StateError", "g")}), {}, true, true},
        {"key already down",
         eventWith({exceptionWith(SentryUtilsPrivate::kAssertionType,
                                  SentryUtilsPrivate::kKeyAlreadyDownPhrase + " (key A)")}),
         {},
         false,
         false},
        {"key phrase not leading",
         eventWith({exceptionWith(SentryUtilsPrivate::kAssertionType,
                                  "x " + SentryUtilsPrivate::kKeyAlreadyDownPhrase)}),
         {},
         false,
         true},
        {"layout overflow after a plain one",
         eventWith({exceptionWith("StateError", "h"),
                    exceptionWith(SentryUtilsPrivate::kLayoutErrorType,
                                  SentryUtilsPrivate::kLayoutOverflowPhrase + " by 12 pixels")}),
         {},
         false,
         false},
        {"only exceptions without text",
         eventWith({exceptionWith("StateError", std::nullopt)}),
         {},
         false,
         true},
        {"no exception list",
         [] {
             // Built by hand because eventWith fills in an exception list, and here only the
             // message carries text.
             ErrorReportEvent e;
             e.tags = ErrorReportTags{};
             e.message = "note";
             return e;
         }(),
         {},
         false,
         true},
    };
    for (const auto& c : cases) {
        // Empties the memory of sent texts, so that each row is judged by its own event and not by
        // the rows before it.
        SentryUtilsPrivate::resetForTest();
        settings_.minVersion = c.minVersion;
        AppFlags::windowPaused = c.paused;
        const auto out = SentryUtilsPrivate::beforeSend(c.event);
        ASSERT_EQ(out.has_value(), c.sent) << c.label;
        if (out) {
            // Guards the dereference below, where the paused tag must be the last one in the map.
            ASSERT_TRUE(out->tags) << c.label;
            EXPECT_EQ(out->tags->last(), std::pair(QString("paused"), QString(c.paused ? "true" : "false")))
                << c.label;
        }
    }

    // An event without a tag map gets none.
    ErrorReportEvent untagged;
    untagged.message = "no tags";
    const auto out = SentryUtilsPrivate::beforeSend(untagged);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->tags);
}

TEST_F(ErrorReportClientTest, TheSameTextIsSentOnceUntilTheMemoryOfFiftyOverflows)
{
    // The call itself records the text, so the order of the checks below matters.
    const auto send = [](const QString& value) {
        return SentryUtilsPrivate::beforeSend(eventWith({exceptionWith("StateError", value)})).has_value();
    };
    EXPECT_TRUE(send("repeat"));
    EXPECT_FALSE(send("repeat"));
    // A second exception of an event is remembered too.
    EXPECT_FALSE(SentryUtilsPrivate::beforeSend(
                     eventWith({exceptionWith("StateError", "fresh"), exceptionWith("StateError", "repeat")}))
                     .has_value());
    // The event above was dropped because of "repeat", yet its other text was recorded all the
    // same, so "fresh" now counts as a repeat too.
    EXPECT_FALSE(send("fresh"));

    // 50 texts in memory: still remembered.
    SentryUtilsPrivate::resetForTest();
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(send(QStringLiteral("text %1").arg(i)));
    // Fifty is the limit itself and not above it, so nothing has been emptied when this lookup
    // happens.
    EXPECT_FALSE(send("text 0"));

    // 51 texts: the next event empties the memory, so a repeat goes out again, once.
    SentryUtilsPrivate::resetForTest();
    for (int i = 0; i < 51; ++i)
        ASSERT_TRUE(send(QStringLiteral("text %1").arg(i)));
    EXPECT_TRUE(send("text 0"));
    // The call before this one recorded "text 0" again in the emptied memory.
    EXPECT_FALSE(send("text 0"));
}

TEST_F(ErrorReportClientTest, CaptureIsGatedByTheSettingAndTheBuildAge)
{
    start();
    const QDateTime build = AppUtils::buildDateTime();
    // The window includes its last second: an age of exactly kReportWindowSeconds is sent, one
    // second more is not. A clock three days behind the build gives a negative age, which counts
    // as inside. The last row is well inside the window, so only the setting can stop it.
    const struct {
        const char* label;
        QDateTime now;
        bool improvementOff;
        bool sent;
    } cases[] = {
        {"thirty days after the build", build.addSecs(SentryUtils::kReportWindowSeconds), false, true},
        {"one second later", build.addSecs(SentryUtils::kReportWindowSeconds + 1), false, false},
        {"a clock behind the build", build.addDays(-3), false, true},
        {"improvement data off", build.addDays(1), true, false},
    };
    int value = 0;
    for (const auto& c : cases) {
        // Copies the time into the callback, which stays installed after this round of the loop
        // has ended.
        Clock::setSource([now = c.now] { return at(now); });
        settings_.improvementDataOff = c.improvementOff;
        // The stub keeps the requests of earlier rows, so each row is measured by the difference.
        const qsizetype before = stub_.requests().size();
        EXPECT_EQ(capture(QStringLiteral("failure %1").arg(++value)), c.sent) << c.label;
        EXPECT_EQ(stub_.requests().size() - before, c.sent ? 1 : 0) << c.label;
    }
}

TEST_F(ErrorReportClientTest, NothingIsSentWithoutAStartedClientOrAnAddress)
{
    // A minimum version above this build keeps the client from starting at all.
    settings_.minVersion = AppUtils::getNextBuildinVersion();
    start();
    EXPECT_FALSE(SentryUtilsPrivate::started());
    // With the version limit gone, only the missing start can be what refuses the next capture.
    settings_.minVersion.clear();
    EXPECT_FALSE(capture("not started"));

    start();
    ASSERT_TRUE(SentryUtilsPrivate::started());
    // The client is already running here, so this shows that the address is looked up at sending
    // time and not just in init().
    settings_.reportHost.clear();
    EXPECT_FALSE(capture("no address"));
    EXPECT_TRUE(stub_.requests().isEmpty());
}

TEST_F(ErrorReportClientTest, AnEventIsPostedAsAnEnvelope)
{
    // Must not be above the version of this build, or start() would leave the client stopped. Both
    // versions come back as tags.
    settings_.minVersion = QStringLiteral("1.0.0.1");
    settings_.analyticsMinVersion = QStringLiteral("1.1.0.0");
    SentryUtilsPrivate::setAdminSource([] { return true; });
    start();

    QByteArray log;
    // Makes the log longer than the 1024 bytes that are sent, so that the comparison below proves
    // a cut tail.
    for (int i = 0; log.size() < 3000; ++i)
        log += QByteArray("+00  2026-06-08 10:00:00.000 WARNING line ") + QByteArray::number(i) + " \n";
    writeFile("app.log", log);
    ASSERT_EQ(PathUtils::logFilePath(), file("app.log"));

    const auto observer = SentryUtils::getOvserver();
    // Thirty moves, from page0 to page1 up to page29 to page30. The envelope keeps the latest 25,
    // so the first five fall away and its first entry leads to page6.
    for (int i = 0; i < 30; ++i)
        observer.didPush(QStringLiteral("page%1").arg(i + 1), QStringLiteral("page%1").arg(i));
    AppFlags::windowPaused = true;

    const QString secretLink =
        QStringLiteral("https://sub.example.com/api/v1/client/subscribe?token=SECRET123");
    const bool sent =
        capture("download failed for " + secretLink, "ServerManager.load\nmain",
                {{"stores/zelvin_subscribe.json",
                  SentryUtils::describeFileFault("zelvin_subscribe.json", 5120, "syntax error at byte 37")},
                 {"link.txt", secretLink}});
    ASSERT_TRUE(sent);
    ASSERT_EQ(stub_.requests().size(), 1);
    const test::StubRequest& request = stub_.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/" + SentryUtilsPrivate::options().projectId.toUtf8() + "/envelope/");
    EXPECT_TRUE(request.header("content-type").startsWith("application/x-sentry-envelope"));
    // Compression can hide a text from this search, which is why link.txt is checked again after
    // unzipping.
    EXPECT_FALSE(request.body.contains("SECRET123"));

    const Envelope envelope = parseEnvelope(request.body);
    const ErrorReportOptions& options = SentryUtilsPrivate::options();
    EXPECT_EQ(envelope.header.value("dsn", ""),
              JsonUtils::toStd("http://" + options.publicKey + "@" + settings_.reportHost + "/" +
                               options.projectId));
    const EnvelopeItem* eventItem = envelope.find("event");
    ASSERT_TRUE(eventItem);
    const Json event = Json::parse(eventItem->payload.toStdString());
    EXPECT_EQ(event.at("event_id"), envelope.header.at("event_id"));
    EXPECT_EQ(event.at("event_id").get<std::string>().size(), 32u);
    EXPECT_EQ(event.at("level"), "error");
    EXPECT_EQ(event.at("release"), JsonUtils::toStd("com.quorvane.zelvin@" + AppUtils::getReleaseVersion()));
    EXPECT_EQ(event.at("user").at("id"), "0b7a3c1e-did");

    const Json tags = event.at("tags");
    // Compared as a list of pairs, so the order of the tags counts as well as their values.
    std::vector<std::pair<std::string, std::string>> tagList;
    for (const auto& [key, value] : tags.items())
        tagList.emplace_back(key, value.get<std::string>());
    const std::vector<std::pair<std::string, std::string>> expectedTags{
        {"did", "0b7a3c1e-did"}, {"firstLaunch", "true"},          {"installRefer", "windows"},
        {"admin", "true"},       {"sentry_minVersion", "1.0.0.1"}, {"analytics_min_version", "1.1.0.0"},
        {"paused", "true"}};
    EXPECT_EQ(tagList, expectedTags);

    const Json exception = event.at("exception").at("values").at(0);
    EXPECT_EQ(exception.at("type"), "FormatException");
    // rfind() with position 0 can match only at the very start, which makes this a test for the
    // prefix.
    EXPECT_EQ(
        exception.at("value").get<std::string>().rfind("download failed for https://sub.example.com [", 0),
        0u)
        << exception.at("value");
    const Json frames = exception.at("stacktrace").at("frames");
    // The stack text names the innermost call first, while the envelope lists the outermost first,
    // so the two lines arrive in reverse.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames.at(0).at("function"), "main");
    EXPECT_EQ(frames.at(1).at("function"), "ServerManager.load");

    const Json crumbs = event.at("breadcrumbs").at("values");
    ASSERT_EQ(crumbs.size(), 25u);
    EXPECT_EQ(crumbs.at(0).at("data").at("to"), "page6");
    EXPECT_EQ(crumbs.at(24).at("data").at("to"), "page30");
    EXPECT_EQ(crumbs.at(24).at("category"), "navigation");

    const EnvelopeItem* logItem = envelope.find("attachment", "app.log");
    ASSERT_TRUE(logItem);
    EXPECT_EQ(logItem->header.at("content_type"), "text/plain");
    EXPECT_EQ(logItem->header.at("attachment_type"), "event.attachment");
    // The cut is made by bytes and not moved to the start of a line.
    EXPECT_EQ(logItem->payload, log.right(1024));

    const EnvelopeItem* zipItem = envelope.find("attachment", "attachments.zip");
    ASSERT_TRUE(zipItem);
    EXPECT_EQ(zipItem->header.at("content_type"), "application/zip");
    EXPECT_EQ(zipItem->header.at("attachment_type"), "event.attachment");
    const QMap<QString, QByteArray> members = unzipBytes(zipItem->payload);
    // The folder in "stores/zelvin_subscribe.json" is dropped; the archive holds bare file names.
    EXPECT_EQ(members.keys(), QStringList({"link.txt", "zelvin_subscribe.json"}));
    EXPECT_EQ(members.value("zelvin_subscribe.json"),
              "zelvin_subscribe.json (5120 bytes): syntax error at byte 37");
    EXPECT_TRUE(members.value("link.txt").startsWith("https://sub.example.com ["));
}

TEST_F(ErrorReportClientTest, CaughtStandardExceptionsKeepTheirTypeAndText)
{
    // The type has to be the readable C++ name, and the value is the text of what().
    const ErrorReportException e = SentryUtils::exceptionOf(std::out_of_range("index 7 of 3"));
    EXPECT_EQ(e.type, "std::out_of_range");
    EXPECT_EQ(e.value, QString("index 7 of 3"));
}

TEST_F(ErrorReportClientTest, AttachmentsAboveTheSizeLimitAreLeftOut)
{
    start();
    // A fixed seed gives the same text on each run.
    QRandomGenerator random(3);
    QString noise;
    // Random picks from 90 characters carry about 6.5 bits each, so even compressed these 90000
    // stay near 73 kB. A repeated text would shrink to almost nothing and fit under the limit.
    for (int i = 0; i < 90000; ++i)
        noise += QChar(char('!' + random.bounded(90)));
    ASSERT_TRUE(capture("big attachment", {}, {{"noise.txt", noise}}));
    ASSERT_EQ(stub_.requests().size(), 1);
    const Envelope envelope = parseEnvelope(stub_.requests().first().body);
    EXPECT_TRUE(envelope.find("event"));
    EXPECT_TRUE(envelope.find("attachment", "app.log"));
    // Only the archive is left out; the event and the log still go.
    EXPECT_FALSE(envelope.find("attachment", "attachments.zip"));
}

TEST_F(ErrorReportClientTest, LinksInReportTextsShowSchemeAndHostOnly)
{
    // Each row gives a text, the start expected after reduction and a part that must be gone.
    // Whatever stands before the @ is dropped, a link without a readable host keeps only its
    // scheme, and an IPv6 host loses its brackets. The last row has no link and must pass
    // unchanged, so its third column is just a character the text does not contain.
    const struct {
        const char* text;
        const char* startsWith;
        const char* secret;
    } cases[] = {
        {"GET https://sub.example.com/api?token=SECRET1 failed", "GET https://sub.example.com [", "SECRET1"},
        {"ss://YWVzLTEyOC1nY206U0VDUkVUMg@1.2.3.4:8388#home", "ss://1.2.3.4:8388 [",
         "YWVzLTEyOC1nY206U0VDUkVUMg"},
        {"vmess://eyJhZGQiOiIxLjIuMy40IiwiaWQiOiJTRUNSRVQzIiwicG9ydCI6NDQzLCJwcyI6ImhvbWUifQ==", "vmess://[",
         "eyJhZGQiOiIxLjIuMy40"},
        {"http://user:SECRET4@[::1]:9090/x", "http://::1:9090 [", "SECRET4"},
        {"no links here", "no links here", "\x01"},
    };
    for (const auto& c : cases) {
        const QString reduced = SentryUtilsPrivate::reduceLinks(QString::fromUtf8(c.text));
        EXPECT_TRUE(reduced.startsWith(QString::fromUtf8(c.startsWith)))
            << c.text << " -> " << reduced.toStdString();
        EXPECT_FALSE(reduced.contains(QString::fromUtf8(c.secret))) << reduced.toStdString();
    }
}

}  // namespace
