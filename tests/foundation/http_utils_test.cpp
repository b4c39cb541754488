/*
 * Runs the HttpUtils request functions against stub servers inside the test process and checks the
 * returned data, the error texts and the requests the stubs recorded. A test installs a handler
 * that maps a request to a StubResponse, drives the coroutine to its end with test::run, then
 * looks at both the result and the recorded requests. Where a second stub plays the proxy, the
 * stub that recorded a request shows which route it took. Handlers must be in place before the
 * request they serve is started. Later fixtures add a temporary profile or settings, and a few
 * tests check plain text functions without a server.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <functional>
#include <optional>

#include "foundation/http_utils.h"
#include "foundation/log.h"
#include "platform/device_identity.h"
#include "profile_with_settings.h"
#include "stores/setting_manager.h"
#include "support/free_ports.h"
#include "support/http_stub_server.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using test::HttpStubServer;
using test::StubRequest;
using test::StubResponse;

namespace {

// Only 200 gets a real reason phrase; other statuses carry the filler "Status", since the tests
// match on the number. The behaviour argument makes the stub hang or hang up instead of answering
// in full.
StubResponse respond(int status, QByteArray body = {},
                     StubResponse::Behaviour b = StubResponse::Behaviour::normal)
{
    StubResponse r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Status";
    r.body = std::move(body);
    r.behaviour = b;
    return r;
}

// A port nobody listens on.
quint16 refusedPort()
{
    // Callers put this port into a target URL or use it as a proxy port, wherever the connection
    // itself has to fail before any status exists.
    return test::freeLoopbackPort();
}

// googletest builds a new fixture for each test, so the recorded requests start out empty and
// index 0 is the first request of that test.
class HttpUtilsTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test goes on with a
    // server that is not listening.
    void SetUp() override { ASSERT_TRUE(server.listen()); }
    // The path is appended as it stands and must bring its own leading slash.
    QString url(const QString& path = QStringLiteral("/x")) const
    {
        return QString::fromLatin1(server.baseUrl()) + path;
    }

    // Outlives the locals of a test body. A handler that captures such locals by reference must
    // not be called once the body has returned.
    HttpStubServer server;
};

}  // namespace

TEST_F(HttpUtilsTest, GetOutcomes)
{
    using B = StubResponse::Behaviour;
    // One row of the table. A row with a value must succeed with exactly that text; a row without
    // one must fail with a message that begins with errorPrefix.
    struct Case {
        const char* name;
        StubResponse response;
        std::optional<QString> value;  // success value, or absent for an error
        // Only a prefix, because the text after "http exception: " depends on the underlying
        // failure.
        QString errorPrefix;
    };
    // QString() in the value column is an engaged optional holding empty text, so "empty body" is
    // a success row, while std::nullopt marks a failure. The bytes ff and fe cannot occur in
    // UTF-8, which makes that 200 answer fail on decoding.
    const QList<Case> cases{
        {"ok", respond(200, "hello"), QStringLiteral("hello"), {}},
        {"ok utf8", respond(200, "gr\xc3\xbc\xc3\x9f"), QStringLiteral("gr\u00fc\u00df"), {}},
        {"empty body", respond(200), QString(), {}},
        {"not found", respond(404, "missing"), std::nullopt, QStringLiteral("http statusCode: 404")},
        {"server error", respond(500), std::nullopt, QStringLiteral("http statusCode: 500")},
        {"no content is no success for GET", respond(204), std::nullopt,
         QStringLiteral("http statusCode: 204")},
        {"malformed utf8", respond(200, "ab\xff\xfe"), std::nullopt, QStringLiteral("http exception: ")},
        {"never answers", respond(200, "x", B::neverAnswer), std::nullopt,
         QStringLiteral("http response timeout after 1 seconds")},
        {"stalls mid-body", respond(200, QByteArray(4000, 'a'), B::stallMidBody), std::nullopt,
         QStringLiteral("http response timeout after 1 seconds")},
        {"closes at once", respond(200, "x", B::closeAtOnce), std::nullopt,
         QStringLiteral("http exception: ")},
    };
    // The cases run side by side, each on its own path, so the time-outs are waited out once.
    server.setHandler([&](const StubRequest& r) { return cases[r.target.mid(1).toInt()].response; });
    // A QCoro task starts running when it is created, so filling this vector puts all rows in
    // flight before the first result is awaited.
    std::vector<QCoro::Task<ReturnResult<QString>>> requests;
    // The row number travels as the path: row 3 asks for "/3", the handler strips the slash and
    // answers with cases[3].
    for (int i = 0; i < cases.size(); ++i)
        requests.push_back(
            HttpUtils::httpGetRequest(url(QStringLiteral("/%1").arg(i)), std::nullopt, {}, 1s));
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Results are collected by index, so requests[i] still belongs to cases[i] whatever order
        // the answers came in. Each task is moved out once.
        const auto result = test::run(std::move(requests[i]));
        if (c.value) {
            // Has to be fatal: with an error present there may be no data to dereference on the
            // next line.
            ASSERT_FALSE(result.error) << result.error->message.toStdString();
            EXPECT_EQ(*result.data, *c.value);
        } else {
            ASSERT_TRUE(result.error);
            EXPECT_TRUE(result.error->message.startsWith(c.errorPrefix))
                << result.error->message.toStdString();
            // An error excludes data, so callers may test either member.
            EXPECT_FALSE(result.data);
        }
    }
}

TEST_F(HttpUtilsTest, RefusedPortAndBadUrlAreExceptions)
{
    const QString refused = QStringLiteral("http://127.0.0.1:%1/x").arg(refusedPort());
    // Neither target ever yields a status code: one connection is refused, the other text is no
    // usable address. Both have to come back as a result with the exception prefix, not as a
    // thrown exception.
    for (const QString& target : {refused, QStringLiteral("not a url")}) {
        const auto result = test::run(HttpUtils::httpGetRequest(target, std::nullopt, {}, 2s));
        ASSERT_TRUE(result.error);
        EXPECT_TRUE(result.error->message.startsWith("http exception: "))
            << result.error->message.toStdString();
    }
}

// The recorded requests are addressed by sending order: 0 is the GET, 1 the first POST, 2 the POST
// with a named charset.
TEST_F(HttpUtilsTest, HeadersAgentAndBody)
{
    server.setHandler([](const StubRequest&) { return respond(200, "ok"); });
    // The caller's "accept" replaces the built-in one; the default agent is the composed one.
    auto get = test::run(HttpUtils::httpGetRequest(url(), std::nullopt, {{"Accept", "application/json"}}));
    ASSERT_FALSE(get.error);
    // Exactly one request went out for one call; this also makes index 0 valid below.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("accept"), "application/json");
    EXPECT_EQ(server.requests()[0].header("user-agent"), HttpUtils::getUserAgent().toUtf8());

    // A body without a named charset goes out as UTF-8; a named one is honoured.
    auto post = test::run(HttpUtils::httpPostRequest(url(), std::nullopt, {}, QStringLiteral("\u00e4=1")));
    ASSERT_FALSE(post.error);
    EXPECT_EQ(server.requests()[1].body, "\xc3\xa4=1");
    // The length counts bytes, not characters: the umlaut takes two bytes in UTF-8 (c3 a4), and
    // "=1" adds two more.
    EXPECT_EQ(server.requests()[1].header("content-length"), "4");
    // No Accept was passed this time, so the built-in value stays.
    EXPECT_EQ(server.requests()[1].header("accept"), "*/*");
    auto latin = test::run(HttpUtils::httpPostRequest(
        url(), std::nullopt, {{"Content-Type", "text/plain; charset=ISO-8859-1"}}, QStringLiteral("\u00e4")));
    ASSERT_FALSE(latin.error);
    // The same character is the single byte e4 in ISO-8859-1, which shows that the charset in
    // Content-Type picks the encoder.
    EXPECT_EQ(server.requests()[2].body, "\xe4");
}

// Shows how the verbs judge a status differently. PUT and DELETE accept the 204 that GET rejects,
// and HEAD hands over even a 404 as data.
TEST_F(HttpUtilsTest, PutDeleteAndHeadStatusRules)
{
    server.setHandler([](const StubRequest& r) {
        if (r.target == "/gone")
            return respond(404);
        if (r.target == "/slow") {
            StubResponse s = respond(200, "late");
            // Must stay above the one second that DELETE waits, as the call below passes no
            // time-out of its own.
            s.delayMs = 1500;
            return s;
        }
        return respond(204);
    });
    auto put = test::run(HttpUtils::httpPutRequest(url(), {}, QStringLiteral("{}")));
    ASSERT_FALSE(put.error);
    // Success without a body is empty text, not missing data.
    EXPECT_EQ(*put.data, QString());
    // PUT sends a fixed agent, not the composed one that GET sends by default.
    EXPECT_EQ(server.requests().last().header("user-agent"), "okhttp/3.12.1");
    EXPECT_EQ(server.requests().last().method, "PUT");

    auto putGone = test::run(HttpUtils::httpPutRequest(url("/gone")));
    ASSERT_TRUE(putGone.error);
    // Compared in full: PUT's message has no space after the colon, while those of GET and
    // download have one.
    EXPECT_EQ(putGone.error->message, "http statusCode:404");

    auto del = test::run(HttpUtils::httpDeleteRequest(url()));
    ASSERT_FALSE(del.error);
    EXPECT_EQ(server.requests().last().method, "DELETE");
    // DELETE adds no Accept header, although POST fills one in.
    EXPECT_TRUE(server.requests().last().header("accept").isEmpty());

    auto delSlow = test::run(HttpUtils::httpDeleteRequest(url("/slow")));
    ASSERT_TRUE(delSlow.error);
    EXPECT_EQ(delSlow.error->message, "http response timeout after 1 seconds");

    auto head = test::run(HttpUtils::httpHeadRequest(QUrl(url("/gone"))));
    ASSERT_FALSE(head.error);
    // The status is part of the HEAD result, so a caller has to look at statusCode itself; a
    // missing error does not mean the resource exists.
    EXPECT_EQ(head.data->statusCode, 404);
    EXPECT_TRUE(head.data->headers.contains("content-type"));
}

TEST_F(HttpUtilsTest, NoResponseBodySucceedsOnTheHead)
{
    server.setHandler([](const StubRequest&) {
        return respond(200, QByteArray(4000, 'a'), StubResponse::Behaviour::stallMidBody);
    });
    // The final true asks for completion on the headers alone. Without it a stalled body runs into
    // the time-out, as the "stalls mid-body" row of GetOutcomes shows.
    const auto result = test::run(HttpUtils::httpGetRequest(url(), std::nullopt, {}, 5s, {}, true));
    ASSERT_FALSE(result.error) << result.error->message.toStdString();
    EXPECT_EQ(*result.data, QString());
}

// A failed download must leave the existing file untouched and no partial file beside it. The
// steps build on each other: the old content has to survive both failures before the success
// replaces it.
TEST_F(HttpUtilsTest, DownloadReplacesTheFileOnlyOnSuccess)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("profile.yaml");
    {
        // The enclosing block destroys this QFile, which flushes and closes it before any download
        // touches the path.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old content");
    }
    // Opens the file anew on each call, so it sees whatever stands at the path now, even if the
    // file was swapped for another.
    const auto readTarget = [&] {
        QFile f(target);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    // True only while the folder holds the target and nothing else, so a leftover temporary file
    // fails the check.
    const auto onlyTarget = [&] {
        return QDir(dir.path()).entryList(QDir::Files) == QStringList{"profile.yaml"};
    };

    using B = StubResponse::Behaviour;
    // The 404 carries a body of its own, so writing an error page to the target would show up as
    // changed content.
    server.setHandler([](const StubRequest& r) {
        if (r.target == "/404")
            return respond(404, "nope");
        if (r.target == "/stall")
            return respond(200, QByteArray(10000, 'x'), B::stallMidBody);
        return respond(200, "new content");
    });

    auto notFound = test::run(HttpUtils::httpDownload(QUrl(url("/404")), target));
    ASSERT_TRUE(notFound.error);
    EXPECT_EQ(notFound.error->message, "http statusCode: 404");
    EXPECT_EQ(readTarget(), "old content");

    // The body stalls part way, so this failure comes after the status has already been accepted
    // as 200. The one-second limit ends it.
    auto cut = test::run(HttpUtils::httpDownload(QUrl(url("/stall")), target, std::nullopt, {}, false, 1s));
    ASSERT_TRUE(cut.error);
    EXPECT_EQ(cut.error->message, "http response timeout after 1 seconds");
    EXPECT_EQ(readTarget(), "old content");
    EXPECT_TRUE(onlyTarget());

    auto ok = test::run(HttpUtils::httpDownload(QUrl(url("/ok")), target));
    ASSERT_FALSE(ok.error) << ok.error->message.toStdString();
    EXPECT_EQ(readTarget(), "new content");
    // On success the data is the response's header map, looked up here by lower-case name.
    EXPECT_TRUE(ok.data->contains("content-length"));
    EXPECT_TRUE(onlyTarget());
    // The mask looks at the read bits of group and others only; both must be off in the saved
    // file.
    EXPECT_EQ(QFile(target).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());

    // No save path: only the status counts, even while the body never completes.
    auto statusOnly =
        test::run(HttpUtils::httpDownload(QUrl(url("/stall")), QString(), std::nullopt, {}, false, 5s));
    EXPECT_FALSE(statusOnly.error);
    auto statusOnly404 = test::run(HttpUtils::httpDownload(QUrl(url("/404")), QString()));
    ASSERT_TRUE(statusOnly404.error);
    EXPECT_EQ(statusOnly404.error->message, "http statusCode: 404");

    // The parent folder does not exist, so the file cannot be created. This local failure carries
    // the same prefix as a network one.
    const QString unwritable = dir.filePath("missing-folder/file");
    auto noDir = test::run(HttpUtils::httpDownload(QUrl(url("/ok")), unwritable));
    ASSERT_TRUE(noDir.error);
    EXPECT_TRUE(noDir.error->message.startsWith("http exception: "));
}

TEST_F(HttpUtilsTest, DownloadListKeepsInputOrder)
{
    QTemporaryDir dir;
    // "/b" fails, the others succeed with their own path as the body.
    server.setHandler([](const StubRequest& r) {
        if (r.target == "/b")
            return respond(500);
        StubResponse s = respond(200, r.target);
        s.delayMs = r.target == "/a" ? 200 : 0;  // the first finishes last
        return s;
    });
    auto empty = test::run(HttpUtils::httpDownloadList({}));
    // An empty list still gives one entry, an error, so the result list is not empty even without
    // input.
    ASSERT_EQ(empty.size(), 1);
    EXPECT_EQ(empty[0].error->message, "uris is empty");

    // "/a" is held back 200 ms and so ends after "/c", yet its result must stay at index 0. The
    // failure of "/b" must neither stop the others nor shift them.
    auto results = test::run(HttpUtils::httpDownloadList({{QUrl(url("/a")), dir.filePath("a")},
                                                          {QUrl(url("/b")), dir.filePath("b")},
                                                          {QUrl(url("/c")), dir.filePath("c")}}));
    ASSERT_EQ(results.size(), 3);
    EXPECT_FALSE(results[0].error);
    EXPECT_EQ(results[1].error->message, "http statusCode: 500");
    EXPECT_FALSE(results[2].error);
    EXPECT_TRUE(QFile::exists(dir.filePath("a")));
    // A failed entry creates no file.
    EXPECT_FALSE(QFile::exists(dir.filePath("b")));
}

TEST_F(HttpUtilsTest, PageTitleUsesOnlyTheOrigin)
{
    server.setHandler([](const StubRequest&) {
        return respond(200, "<html><head><title>  My Panel </title></head></html>");
    });
    auto title = test::run(HttpUtils::httpGetTitle(url("/deep/path?token=secret#frag")));
    ASSERT_FALSE(title.error);
    // The spaces around the title text are trimmed.
    EXPECT_EQ(*title.data, "My Panel");
    // Path, query and fragment are all dropped, so the token never reaches the site's front page
    // request.
    EXPECT_EQ(server.requests().last().target, "/");

    // The closing tag comes before the opening one, so no title can be cut out. The answer is then
    // empty text and not an error.
    server.setHandler([](const StubRequest&) { return respond(200, "</title><title>"); });
    EXPECT_EQ(*test::run(HttpUtils::httpGetTitle(url())).data, QString());
}

TEST_F(HttpUtilsTest, ProxyRouteWithAndWithoutCredentials)
{
    // The stand-in proxy answers itself; it sees the absolute target of a plain-HTTP request.
    HttpStubServer proxy([](const StubRequest& r) {
        // Echoes the request target so that the caller can see in which form the proxy received
        // it.
        StubResponse s = respond(200, "via proxy " + r.target);
        return s;
    });
    ASSERT_TRUE(proxy.listen());
    // Names the fixture's own server, which would record the request if the proxy were bypassed.
    const QString target = QStringLiteral("http://127.0.0.1:%1/feed").arg(server.port());
    auto viaProxy = test::run(HttpUtils::httpGetRequest(target, int(proxy.port()), {}, 5s));
    ASSERT_FALSE(viaProxy.error) << viaProxy.error->message.toStdString();
    EXPECT_EQ(*viaProxy.data, "via proxy " + target);
    EXPECT_TRUE(proxy.requests().last().header("proxy-authorization").isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());

    // International host names leave in their ASCII form.
    auto idn = test::run(
        HttpUtils::httpGetRequest(QStringLiteral("http://b\u00fccher.example/a"), int(proxy.port())));
    ASSERT_FALSE(idn.error);
    // The host label is turned into Punycode with the "xn--" prefix. The proxy answers without
    // resolving the name, so the host need not exist.
    EXPECT_EQ(proxy.requests().last().target, "http://xn--bcher-kva.example/a");

    // Port 0 is a direct request.
    server.setHandler([](const StubRequest&) { return respond(200, "direct"); });
    // Same target as the first call with only the port changed, so the body alone tells which
    // route was taken.
    auto direct = test::run(HttpUtils::httpGetRequest(target, 0, {}, 5s));
    ASSERT_FALSE(direct.error);
    EXPECT_EQ(*direct.data, "direct");
}

TEST_F(HttpUtilsTest, PortListStopsAtTheFirstSuccess)
{
    HttpStubServer proxy([](const StubRequest&) { return respond(200, "from proxy"); });
    ASSERT_TRUE(proxy.listen());
    HttpStubServer unused([](const StubRequest&) { return respond(200, "never"); });
    ASSERT_TRUE(unused.listen());
    const QString target = url("/list");
    QList<std::optional<int>> tried;
    // Refused, answering, untouched: the first entry forces a second attempt, and success there
    // must keep the third from being tried.
    const HttpPortList ports{int(refusedPort()), int(proxy.port()), int(unused.port())};
    // tryPorts calls the lambda with one port at a time and awaits the task it returns. The locals
    // captured by reference stay valid because test::run finishes within this statement.
    auto result = test::run(HttpUtils::tryPorts<QString>(ports, [&](std::optional<int> port) {
        tried.append(port);
        return HttpUtils::httpGetRequest(target, port, {}, 5s);
    }));
    ASSERT_FALSE(result.error);
    EXPECT_EQ(*result.data, "from proxy");
    EXPECT_EQ(tried.size(), 2);
    EXPECT_TRUE(unused.requests().isEmpty());

    // All failing: the last error is the answer.
    auto failing = test::run(HttpUtils::tryPorts<QString>(
        HttpPortList{int(refusedPort()), std::nullopt}, [&](std::optional<int> port) {
            // Runs ahead of each request; the attempt without a proxy port reaches this server
            // directly and gets the 503.
            server.setHandler([](const StubRequest&) { return respond(503); });
            return HttpUtils::httpGetRequest(target, port, {}, 5s);
        }));
    ASSERT_TRUE(failing.error);
    // The refused port would give an exception text, so a status message can only stem from the
    // second attempt.
    EXPECT_EQ(failing.error->message, "http statusCode: 503");
}

TEST_F(HttpUtilsTest, RequestsInARowThroughOneProxyPortEachReachIt)
{
    // The stand-in proxy closes every connection after one answer, as the core's mixed port may. The
    // target host exists nowhere but behind the proxy: resolving it here would fail.
    HttpStubServer proxy([](const StubRequest& r) {
        // An answer to HEAD must not carry a body, so only the other methods get the echo.
        StubResponse s = respond(200, r.method == "HEAD" ? QByteArray() : "via proxy " + r.target);
        s.headers.append({QByteArray("Subscription-Userinfo"), QByteArray("upload=1")});
        return s;
    });
    ASSERT_TRUE(proxy.listen());
    const int proxyPort = int(proxy.port());
    const QUrl target(QStringLiteral("http://subscription.test/sub?token=x"));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString saved = dir.filePath(QStringLiteral("sub.txt"));

    // One request of the sequence, with the method the proxy is expected to record for it.
    struct Step {
        const char* name;
        QByteArray method;
        std::function<std::optional<QString>()> send;  // the error text, if any
    };
    // Folds transport errors and lost headers into one optional text, so the loop below needs a
    // single check. The returns spell out the optional type because all returns of a lambda must
    // deduce the same type.
    const auto headStep = [&] {
        auto r = test::run(HttpUtils::httpHeadRequest(target, proxyPort));
        if (!r.error && r.data->headers.value(QStringLiteral("subscription-userinfo")) != "upload=1")
            return std::optional<QString>(QStringLiteral("headers lost"));
        return r.error ? std::optional<QString>(r.error->message) : std::nullopt;
    };
    // The proxy echoes the absolute target, so a different body means the answer did not come
    // through it unchanged.
    const auto getStep = [&] {
        auto r = test::run(HttpUtils::httpGetRequest(target.toString(), proxyPort, {}, 5s));
        if (!r.error && *r.data != "via proxy " + target.toString())
            return std::optional<QString>(QStringLiteral("body: ") + *r.data);
        return r.error ? std::optional<QString>(r.error->message) : std::nullopt;
    };
    const auto downloadStep = [&] {
        auto r = test::run(HttpUtils::httpDownload(target, saved, proxyPort));
        return r.error ? std::optional<QString>(r.error->message) : std::nullopt;
    };
    // Repeats a method and also switches between methods, so each kind of request has to cope with
    // what the one before left behind.
    const Step steps[] = {
        {"head", "HEAD", headStep},        {"head again", "HEAD", headStep},
        {"get", "GET", getStep},           {"head after get", "HEAD", headStep},
        {"download", "GET", downloadStep}, {"get again", "GET", getStep},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const qsizetype before = proxy.requests().size();
        const std::optional<QString> error = step.send();
        EXPECT_FALSE(error) << error->toStdString();
        // Exactly one more request per step: fewer means it never arrived, more means it was sent
        // twice.
        ASSERT_EQ(proxy.requests().size(), before + 1);
        EXPECT_EQ(proxy.requests().last().method, step.method);
        EXPECT_EQ(proxy.requests().last().target, target.toEncoded());
    }
    // The later GET step does not write this file, so it still holds what the download step saved.
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "via proxy " + target.toEncoded());
}

TEST_F(HttpUtilsTest, PortListRetriedThroughTheSameProxyPort)
{
    // The traffic refresh tries a dead port first and then the proxy, again and again with one proxy.
    HttpStubServer proxy([](const StubRequest&) { return respond(200); });
    ASSERT_TRUE(proxy.listen());
    const QUrl target(QStringLiteral("http://subscription.test/sub?token=x"));
    // The proxy stub lives across the rounds while the port list is rebuilt, so later rounds use a
    // proxy port that has served before.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const HttpPortList ports{int(refusedPort()), int(proxy.port())};
        std::optional<QString> lastError;
        for (const std::optional<int>& port : ports) {
            const auto reply = test::run(HttpUtils::httpHeadRequest(target, port));
            // Overwritten on each attempt: a success clears the error of the refused port, and
            // only the last outcome is judged.
            lastError = reply.error ? std::optional<QString>(reply.error->message) : std::nullopt;
            if (!lastError)
                break;
        }
        EXPECT_FALSE(lastError) << lastError->toStdString();
        // The refused attempt never reaches the proxy, so its count grows by one per round: 1, 2,
        // 3.
        EXPECT_EQ(proxy.requests().size(), round + 1);
    }
}

TEST_F(HttpUtilsTest, ClosedStubProxyRefusesRatherThanGoingDirect)
{
    // `server` is the target here: a closed proxy stub whose port read as 0 would turn the request into a
    // direct one, which would reach it and succeed.
    HttpStubServer proxy;
    ASSERT_TRUE(proxy.listen());
    const quint16 port = proxy.port();
    proxy.close();
    // The stub must keep reporting its old port after close, since 0 stands for a direct request.
    EXPECT_EQ(proxy.port(), port);
    const auto reply = test::run(HttpUtils::httpGetRequest(url(), int(proxy.port()), {}, 5s));
    ASSERT_TRUE(reply.error);
    EXPECT_TRUE(reply.error->message.startsWith("http exception: ")) << reply.error->message.toStdString();
    // An error alone would not prove the route; the empty record shows that nothing fell back to
    // the target.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(HttpUserAgents, ComposedAgentAndRenaming)
{
    const QString all = HttpUtils::getUserAgents().join(';');
    // The order matters, since the composed agent joins the list as it stands.
    EXPECT_EQ(HttpUtils::getUserAgents().mid(0, 2), (QStringList{"mihomo/1.19.23", "ClashMeta"}));
    EXPECT_EQ(HttpUtils::getUserAgent(), "Zelvin/1.2.20.2308 platform/linux " + all);
    // A named agent takes the place of the whole joined list, while the leading part stays.
    EXPECT_EQ(HttpUtils::getUserAgent("v2ray"), "Zelvin/1.2.20.2308 platform/linux v2ray");

    struct Case {
        QStringList names;
        QString longForm;
        QString shortForm;
    };
    // Unknown names are dropped, known ones are brought to the current version (1.19.9 becomes
    // 1.19.23), and repeats are kept. The short form cuts after the first slash and puts "..."
    // there; an entry without a slash stays whole.
    const QList<Case> cases{
        {{"sing-box", "unknown-agent", "ClashMeta"},
         "sing-box 1.13.0;ClashMeta",
         "sing-box 1.13.0;ClashMeta"},
        {{"mihomo/1.19.9"}, "mihomo/1.19.23", "mihomo/..."},
        {{"NekoBox/Android/1.3.4 (Prefer ClashMeta Format)", "v2ray", "v2ray"},
         "NekoBox/Android/1.4.1 (Prefer ClashMeta Format);v2ray;v2ray",
         "NekoBox/...;v2ray;v2ray"},
        {{}, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HttpUtils::getUserAgentsByUaString(c.names), c.longForm);
        EXPECT_EQ(HttpUtils::getUserAgentsByUaStringShort(c.names), c.shortForm);
    }
}

TEST(HttpUrlForLog, ShowsSchemeAndHostOnly)
{
    const QString shown = HttpUtils::urlForLog(
        QStringLiteral("https://user:pw@sub.example.com:8443/api/v1/sub?token=abc123#x"));
    // Only the start is compared because a hash of the address follows the host and port.
    EXPECT_TRUE(shown.startsWith("https://sub.example.com:8443")) << shown.toStdString();
    for (const char* secret : {"user", "pw", "api", "token", "abc123"})
        EXPECT_FALSE(shown.contains(secret)) << secret;
    // A bare root path gets no hash, so the result can be compared in full.
    EXPECT_EQ(HttpUtils::urlForLog(QStringLiteral("http://example.com/")), "http://example.com");
    // The hash tells two addresses of one host apart.
    EXPECT_NE(HttpUtils::urlForLog(QStringLiteral("http://h.com/a")),
              HttpUtils::urlForLog(QStringLiteral("http://h.com/b")));
}

namespace {

class HttpWithProfileTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        // Overriding SetUp replaces the base version, so the profile folder exists only if it is
        // called here.
        TempProfileDir::SetUp();
        ASSERT_TRUE(server.listen());
    }
    // Both conditions are needed: an empty queue alone does not mean that the output has finished
    // its work.
    static bool logIdle() { return !Log::output().busy() && Log::output().queued() == 0; }
    HttpStubServer server;
};

}  // namespace

TEST_F(HttpWithProfileTest, DownloadSendsHardwareIdHeadersWhenAsked)
{
    server.setHandler([](const StubRequest&) { return respond(200, "x"); });
    const QUrl target(QString::fromLatin1(server.baseUrl()) + "/sub");
    // The fifth argument asks for the id headers. The two calls differ in it and in the file, and
    // run in order, so request 0 is the one with the id.
    ASSERT_FALSE(test::run(HttpUtils::httpDownload(target, file("a"), std::nullopt, {}, true)).error);
    ASSERT_FALSE(test::run(HttpUtils::httpDownload(target, file("b"), std::nullopt, {}, false)).error);
    const StubRequest& withId = server.requests()[0];
    EXPECT_EQ(withId.header("x-hwid"), HwidUtils::getHwid().toLower().toUtf8());
    EXPECT_EQ(withId.header("x-device-os"), "Linux");
    EXPECT_TRUE(withId.headers.contains("x-ver-os"));
    EXPECT_FALSE(server.requests()[1].headers.contains("x-hwid"));
}

TEST_F(HttpWithProfileTest, ExceptionLogLineKeepsTokensOut)
{
    Log::resetForTest(false);
    ASSERT_EQ(Log::init(), std::nullopt);
    // The lone byte ff is not valid UTF-8, so a 200 answer still ends in the exception path that
    // writes the log line.
    server.setHandler([](const StubRequest&) { return respond(200, "\xff"); });
    const QString secretUrl = QString::fromLatin1(server.baseUrl()) + "/api/v1/client/subscribe?token=s3cr3t";
    const auto result = test::run(HttpUtils::httpGetRequest(secretUrl));
    ASSERT_TRUE(result.error);
    // Log lines pass through a queue, so the file may be read only once it has drained.
    ASSERT_TRUE(test::waitUntil(logIdle));
    const QString log = QString::fromUtf8(readFile("app.log"));
    // The line must be shown to exist first; the absence checks below would also hold for an empty
    // log.
    EXPECT_TRUE(log.contains("http GetRequest http://127.0.0.1:")) << log.toStdString();
    EXPECT_TRUE(log.contains(" exception: "));
    EXPECT_FALSE(log.contains("s3cr3t"));
    EXPECT_FALSE(log.contains("subscribe"));
    EXPECT_FALSE(result.error->message.contains("s3cr3t"));
}

namespace {

// Adds nothing to its base but the suite name. It has no stub server, so a test that needs one
// creates it.
class HttpWithSettingsTest : public ProfileWithSettings {};

// A stand-in for the core's mixed inbound with local credentials: 407 until the right ones come.
StubResponse authenticatingProxy(const StubRequest& r, const QByteArray& expected)
{
    if (r.header("proxy-authorization") != expected) {
        StubResponse s = respond(407);
        s.reason = "Proxy Authentication Required";
        // A 407 names the accepted scheme in this header; a client may wait for that challenge
        // before it sends credentials.
        s.headers.append({QByteArray("Proxy-Authenticate"), QByteArray("Basic realm=\"proxy\"")});
        return s;
    }
    return respond(200, "authorised");
}

}  // namespace

TEST_F(HttpWithSettingsTest, ProxyCredentialsOnlyWhenBothAreSet)
{
    // The Basic scheme is the word "Basic" and the Base64 form of user, colon and password. The
    // space in the password has to survive the encoding.
    const QByteArray expected = "Basic " + QByteArray("local:pa ss").toBase64();
    HttpStubServer proxy([&](const StubRequest& r) { return authenticatingProxy(r, expected); });
    ASSERT_TRUE(proxy.listen());
    const QString target = QStringLiteral("http://127.0.0.1:1/feed");

    // The setting is read when a request is made, so changing it here affects the next call. A
    // user name without a password must count as no credentials.
    SettingManager::getConfig().proxy.socks_local_username = "local";
    auto userOnly = test::run(HttpUtils::httpGetRequest(target, int(proxy.port()), {}, 5s));
    ASSERT_TRUE(userOnly.error);
    EXPECT_EQ(userOnly.error->message, "http statusCode: 407");
    // Checks every recorded request, not just the last, since the client may answer a 407 with
    // another try.
    for (const StubRequest& r : proxy.requests())
        EXPECT_TRUE(r.header("proxy-authorization").isEmpty());

    SettingManager::getConfig().proxy.socks_local_password = "pa ss";
    auto both = test::run(HttpUtils::httpGetRequest(target, int(proxy.port()), {}, 5s));
    ASSERT_FALSE(both.error) << both.error->message.toStdString();
    EXPECT_EQ(*both.data, "authorised");
    // Looks at the last request because the header may be sent only after a first 407.
    EXPECT_EQ(proxy.requests().last().header("proxy-authorization"), expected);
}

TEST_F(HttpWithSettingsTest, SettingsAgentsJoinTheKnownOnes)
{
    SettingManager::getConfig().user_agents = QStringList{"MyClient/2.0"};
    EXPECT_EQ(HttpUtils::getUserAgents().size(), 9);
    // Agents from the settings come after the built-in ones.
    EXPECT_TRUE(HttpUtils::getUserAgent().endsWith(";HiddifyNext;MyClient/2.0"));
    // An agent listed in the settings counts as known and is shortened like the others; the
    // unlisted one is dropped.
    EXPECT_EQ(HttpUtils::getUserAgentsByUaStringShort({"MyClient/2.0", "Other/1"}), "MyClient/...");
}
