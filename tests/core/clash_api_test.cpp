/*
 * Checks the client of the core's local HTTP controller: how its secret is made and kept, what
 * each call sends, and how replies become data or error messages. Most tests use ClashApiTest,
 * whose stub server records requests and returns reply_ when the bearer secret is right. A test
 * sets the reply with answer(), runs a call to its end with test::run, and looks at the result or
 * at last(). The secret lives both in memory and in the secure store, so resetForTest() is needed
 * whenever the stored value should be read again. The last test sends the calls to a separate core
 * process instead.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "core/controller/clash_api.h"
#include "foundation/json_record.h"
#include "platform/device_identity.h"
#include "support/core_service_launcher.h"
#include "support/http_stub_server.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

using test::StubRequest;
using test::StubResponse;

// Reads a DNS query reply as its caller does; answers the type error that stopped the reading.
std::optional<QString> readReply(DNSQueryResponse& response, const std::string& body)
{
    // An empty result means the reply was read in full. Otherwise the string is the message that
    // the tests compare.
    return JsonRecord::guard([&] { response.fromJson(Json::parse(body)); });
}

// Statuses other than 200 share the reason "Error", so a failing reply is told apart by its status
// and body.
StubResponse json(const QByteArray& body, int status = 200)
{
    StubResponse r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Error";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    return r;
}

// A stand-in controller on loopback that answers only requests carrying this run's bearer secret.
class ClashApiTest : public test::TempProfileDir {
protected:
    // The reset drops a secret that an earlier test left in memory, so this test starts from its
    // own profile.
    void SetUp() override
    {
        TempProfileDir::SetUp();
        ClashApi::resetForTest();
        // The secret is looked up for each request, not captured once, so a test may replace it
        // while the server runs. The same goes for reply_: what counts is its value when the
        // request arrives.
        server_.setHandler([this](const StubRequest& request) {
            if (request.header("authorization") != "Bearer " + ClashApi::getSecret().toUtf8())
                return json(R"({"message":"Unauthorized"})", 401);
            return reply_;
        });
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // port.
        ASSERT_TRUE(server_.listen());
    }
    // The server closes first, because its handler still uses this fixture and the secret.
    void TearDown() override
    {
        server_.close();
        ClashApi::resetForTest();
        TempProfileDir::TearDown();
    }

    int port() const { return server_.port(); }
    // Valid only after at least one request has been recorded.
    const StubRequest& last() const { return server_.requests().last(); }
    // Replaces the whole response, including its behaviour, so a neverAnswer set earlier is gone
    // after this call.
    void answer(const QByteArray& body, int status = 200) { reply_ = json(body, status); }

    test::HttpStubServer server_;
    // The default is an empty object, so tests that look only at the request need no answer().
    StubResponse reply_ = json("{}");
};

// Follows the secret through its life: made on first use as 16 letters and digits, written to the
// secure store, and the same on later calls.
TEST_F(ClashApiTest, SecretIsMadeOnceAndKeptInTheSecureStore)
{
    const QString secret = ClashApi::getSecret();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{16}$")).match(secret).hasMatch())
        << secret.toStdString();
    EXPECT_EQ(ClashApi::getSecret(), secret);
    EXPECT_EQ(SecureStorageUtils::read(QString(ClashApi::kSecretKey)), secret);
    // Not taken from the device id, which the program sends to other services.
    EXPECT_FALSE(Did::getDid().contains(secret));

    // The reset clears only the copy in memory. Getting the same secret again shows that it came
    // from the store.
    ClashApi::resetForTest();
    EXPECT_EQ(ClashApi::getSecret(), secret);

    // A damaged stored value is replaced.
    SecureStorageUtils::write(QString(ClashApi::kSecretKey), QStringLiteral("short"));
    // Without this reset getSecret() would return the copy in memory and not notice the damaged
    // value. "short" has 5 characters instead of 16, so a new secret is made and stored.
    ClashApi::resetForTest();
    const QString replaced = ClashApi::getSecret();
    EXPECT_EQ(replaced.size(), 16);
    EXPECT_NE(replaced, secret);
    EXPECT_EQ(SecureStorageUtils::read(QString(ClashApi::kSecretKey)), replaced);
}

TEST_F(ClashApiTest, HeadersAndConnectionsUrl)
{
    // The value has the required form, 16 letters and digits, so it is used as it stands and the
    // texts below can be written out in full.
    SecureStorageUtils::write(QString(ClashApi::kSecretKey), QStringLiteral("Ab0123456789cdEF"));
    ClashApi::resetForTest();
    const HttpHeaders headers = ClashApi::getHeaders(ClashApi::getSecret());
    EXPECT_EQ(headers.keys(), (QStringList{"Authorization", "content-type"}));
    EXPECT_EQ(headers.value("Authorization"), QStringLiteral("Bearer Ab0123456789cdEF"));
    EXPECT_EQ(headers.value("content-type"), QStringLiteral("application/json; charset=UTF-8"));
    // The WebSocket URL carries the secret as a query parameter rather than in a header. Only the
    // string is built here, so the port needs no listener.
    EXPECT_EQ(ClashApi::getConnectionsUrl(3057),
              QStringLiteral("ws://127.0.0.1:3057/connections/?token=Ab0123456789cdEF&noConnections=false"));
}

// Pins the method, the target and the headers of each call. A wrong target would otherwise surface
// only as an error from a running core.
TEST_F(ClashApiTest, RequestsCarryTheSecretAndEncodedPieces)
{
    struct Case {
        std::function<void()> call;
        QByteArray method;
        QByteArray target;
    };
    const int p = port();
    // Names are encoded as single path pieces: a space becomes %20 and a slash %2F, so "a/b"
    // cannot split the path. The characters '()!*~ stay as they are, and other scripts are encoded
    // as UTF-8 bytes, as in b%C3%BCcher.de. The proxied request uses its own default time-out and
    // URL, since the caller passes neither.
    const QList<Case> cases{
        {[&] { test::run(ClashApi::mainStack(p)); }, "GET", "/zelvin/mainStack"},
        {[&] { test::run(ClashApi::getDelay(p, "HK 01", 15, "https://www.gstatic.com/generate_204")); },
         "GET", "/proxies/HK%2001/delay?timeout=15&url=https%3A%2F%2Fwww.gstatic.com%2Fgenerate_204"},
        {[&] { test::run(ClashApi::getHttpRequestByProxy(p, QStringLiteral("日本 a/b?c"))); }, "GET",
         "/proxies/%E6%97%A5%E6%9C%AC%20a%2Fb%3Fc/httprequest?timeout=5000&url=https%3A%2F%2Fapi.ipify.org"},
        {[&] { test::run(ClashApi::getCurrentServerForUrltest("urltest_out-it's (x)!*~", p)); }, "GET",
         "/group/urltest_out-it's%20(x)!*~"},
        {[&] { test::run(ClashApi::updateUrltestCheck(p)); }, "GET", "/group/urltest_out/delayUpdateCheck"},
        {[&] { test::run(ClashApi::getGroupDelayHistory(p)); }, "GET", "/group/delayhistory"},
        {[&] { test::run(ClashApi::resetNetwork(p)); }, "DELETE", "/connections"},
        {[&] { test::run(ClashApi::resetOutboundConnections(p)); }, "GET",
         "/zelvin/resetOutboundConnections"},
        {[&] { test::run(ClashApi::outboundQuery(p, "a&b=c.com", "2001:db8::1")); }, "GET",
         "/zelvin/outboundQuery?domain=a%26b%3Dc.com&ip=2001%3Adb8%3A%3A1"},
        {[&] { test::run(ClashApi::dnsQueryWithDefaultRouter(p, "bücher.de", "prefer_ipv4")); }, "GET",
         "/zelvin/dnsQueryWithDefaultRouter?domain=b%C3%BCcher.de&strategy=prefer_ipv4"},
        {[&] { test::run(ClashApi::dnsQuery(p, DNSQueryRequest{})); }, "POST", "/zelvin/dnsQuery"},
        {[&] { test::run(ClashApi::getRemoteRulesetsCount(p)); }, "GET", "/zelvin/remoteRuleSetRulesCount"},
        {[&] { test::run(ClashApi::getRemoteRulesetsStates(p)); }, "GET", "/zelvin/remoteRuleSetStates"},
    };
    for (const Case& c : cases) {
        // The server keeps the requests of earlier cases. The count must grow by exactly one, or
        // last() would show the request of the case before.
        const auto before = server_.requests().size();
        // The result is ignored on purpose. The default reply {} is an error for some calls, such
        // as the rule-set count, but the request has been sent by then.
        c.call();
        ASSERT_EQ(server_.requests().size(), before + 1) << c.target.toStdString();
        EXPECT_EQ(last().method, c.method);
        EXPECT_EQ(last().target, c.target);
        EXPECT_EQ(last().header("authorization"), "Bearer " + ClashApi::getSecret().toUtf8());
        EXPECT_EQ(last().header("content-type"), "application/json; charset=UTF-8");
    }
}

// Follows one DNS query both ways: the request as it is posted, then the reply read into a
// DNSQueryResponse.
TEST_F(ClashApiTest, DnsQueryPostsTheRequestIndented)
{
    DNSQueryRequest request;
    SingboxDNSDomainResolver resolver;
    resolver.server = QStringLiteral("dns_latency_test_resolver_tag");
    request.servers = *SingboxDNSTryParseList({QStringLiteral("udp://1.1.1.1")}, std::nullopt, resolver).data;
    auto batch = std::make_shared<SingboxDNSServerBatchOptions>();
    batch->tag = SingboxDNSTags::kLatencyTest;
    // The batch refers to its servers by tag. A parsed server is tagged with the text it was
    // parsed from, so the same string is used in both places.
    batch->servers = QStringList{QStringLiteral("udp://1.1.1.1")};
    request.servers.append(batch);
    request.tag = SingboxDNSTags::kLatencyTest;
    request.domain = QStringLiteral("www.example.com");
    request.strategy = QStringLiteral("prefer_ipv4");
    answer(R"({"latency":12,"addr":["93.184.216.34"]})");

    const auto result = test::run(ClashApi::dnsQuery(port(), request));
    ASSERT_FALSE(result.error);
    const Json body = Json::parse(last().body.toStdString());
    // Parsing the body and writing it again with an indent of 2 must give the same text, which
    // pins the layout. The compact form below then pins content and key order.
    EXPECT_EQ(last().body.toStdString(), body.dump(2));
    // The port 53 is filled in by the parser, as the address had none. The resolver's unset
    // strategy is written as null instead of being left out.
    EXPECT_EQ(body.dump(),
              R"({"servers":[{"tag":"udp://1.1.1.1","type":"udp","server":"1.1.1.1","server_port":53,)"
              R"("domain_resolver":{"server":"dns_latency_test_resolver_tag","strategy":null}},)"
              R"({"tag":"dns_latency_test_tag","type":"batch","servers":["udp://1.1.1.1"]}],)"
              R"("tag":"dns_latency_test_tag","domain":"www.example.com","strategy":"prefer_ipv4"})");

    DNSQueryResponse response;
    ASSERT_FALSE(readReply(response, result.data->toStdString()));
    EXPECT_FALSE(response.err);
    EXPECT_EQ(response.latency, 12);
    EXPECT_EQ(response.addr, QStringList{"93.184.216.34"});
}

TEST_F(ClashApiTest, WrongSecretAndFailingCoreAreTransportErrors)
{
    // Takes the place of the fixture's handler, so even the right secret is refused here.
    server_.setHandler([](const StubRequest&) { return json(R"({"message":"Unauthorized"})", 401); });
    EXPECT_EQ(test::run(ClashApi::getDelay(port(), "a", 5, "u")).error->message,
              QStringLiteral("http statusCode: 401"));
    // This call returns just an optional error, with no data beside it, hence the arrow directly
    // on the result.
    EXPECT_EQ(test::run(ClashApi::updateUrltestCheck(port()))->message,
              QStringLiteral("http statusCode: 401"));

    // Nothing listens on this port, so the connection itself fails. Only the start of the message
    // is compared; the rest describes the failure and is left open.
    const quint16 closed = test::freeLoopbackPort();
    const auto refused = test::run(ClashApi::mainStack(closed));
    ASSERT_TRUE(refused.error);
    EXPECT_TRUE(refused.error->message.startsWith(QStringLiteral("http exception: ")));
}

TEST_F(ClashApiTest, ShortTimeOutsEndTheWait)
{
    // The server takes the requests but never replies, so only the client's own time-out can end
    // the wait.
    reply_.behaviour = StubResponse::Behaviour::neverAnswer;
    const QString oneSecond = QStringLiteral("http response timeout after 1 seconds");
    // All four wait at the same time: each time-out is the request's own.
    auto mainStack = ClashApi::mainStack(port());
    auto resetNetwork = ClashApi::resetNetwork(port());
    auto resetOutbounds = ClashApi::resetOutboundConnections(port());
    // The delay test waits one second longer than the time-out it hands the core.
    auto delay = ClashApi::getDelay(port(), "a", 0, "u");
    // With a time-out of 0 handed to the core, the delay test waits 0 + 1 seconds, so all four
    // calls end with the same message.
    EXPECT_EQ(test::run(std::move(mainStack)).error->message, oneSecond);
    EXPECT_EQ(test::run(std::move(resetNetwork)).error->message, oneSecond);
    EXPECT_EQ(test::run(std::move(resetOutbounds)).error->message, oneSecond);
    EXPECT_EQ(test::run(std::move(delay)).error->message, oneSecond);
    // The calls overlap, so the order in which they arrive is not fixed. The delay request is
    // therefore looked up among all targets instead of taken from last().
    QList<QByteArray> targets;
    for (const StubRequest& request : server_.requests())
        targets << request.target;
    EXPECT_TRUE(targets.contains("/proxies/a/delay?timeout=0&url=u")) << targets.join(' ').toStdString();
}

// Reading this reply is lenient. A missing or null result, or a reply that is not an object, gives
// an empty string, and a number is turned into text. Only a body that cannot be parsed is an
// error.
TEST_F(ClashApiTest, MainStackReplies)
{
    const QList<std::pair<QByteArray, QString>> cases{
        {R"({"result":"goroutine 1"})", "goroutine 1"},
        {R"({"result":null})", ""},
        {"{}", ""},
        {R"({"result":12})", "12"},
        {"[1]", ""},
    };
    for (const auto& [body, expected] : cases) {
        answer(body);
        const auto r = test::run(ClashApi::mainStack(port()));
        ASSERT_FALSE(r.error) << body.toStdString();
        EXPECT_EQ(*r.data, expected) << body.toStdString();
    }
    // The body is cut off in the middle of a string. The error must say something without quoting
    // the body, since messages may be shown or logged and the reply can hold private data.
    answer(R"({"result": "secret-token-in-a-broken-reply)");
    const auto broken = test::run(ClashApi::mainStack(port()));
    ASSERT_TRUE(broken.error);
    EXPECT_FALSE(broken.error->message.contains(QStringLiteral("secret-token")))
        << broken.error->message.toStdString();
    EXPECT_FALSE(broken.error->message.isEmpty());
}

TEST_F(ClashApiTest, DelayReplies)
{
    struct Case {
        QByteArray body;
        // Left unset when the call must fail; the field after it then holds the exact message.
        std::optional<QString> delay;
        QString error;
    };
    // Only a delay other than 0 counts as a measurement. With 0 or no delay, "message" becomes the
    // error, and if that is missing too, the error is about "message" itself. A delay of the wrong
    // type is reported before "message" is looked at.
    const QList<Case> cases{
        {R"({"delay":120})", QStringLiteral("120"), {}},
        {R"({"delay":0,"message":"connect timeout"})", std::nullopt, QStringLiteral("connect timeout")},
        {R"({"message":"no such proxy"})", std::nullopt, QStringLiteral("no such proxy")},
        {R"({"delay":0})", std::nullopt,
         QStringLiteral("type error at \"message\": expected string, found null")},
        {R"({"delay":"120"})", std::nullopt,
         QStringLiteral("type error at \"delay\": expected integer, found string")},
        {"[]", std::nullopt, QStringLiteral("type error: expected object, found array")},
    };
    for (const Case& c : cases) {
        answer(c.body);
        const auto r = test::run(ClashApi::getDelay(port(), "a", 5, "u"));
        if (c.delay) {
            ASSERT_FALSE(r.error) << c.body.toStdString();
            EXPECT_EQ(*r.data, *c.delay);
        } else {
            ASSERT_TRUE(r.error) << c.body.toStdString();
            EXPECT_EQ(r.error->message.toStdString(), c.error.toStdString());
        }
    }
    answer("not json");
    EXPECT_FALSE(test::run(ClashApi::getDelay(port(), "a", 5, "u")).error->message.contains("not json"));
    // The status is judged before the body, so "boom" does not appear in the error.
    answer(R"({"message":"boom"})", 500);
    EXPECT_EQ(test::run(ClashApi::getDelay(port(), "a", 5, "u")).error->message,
              QStringLiteral("http statusCode: 500"));
}

// The body arrives as base64 and is decoded into text. Headers keep the order of the reply, and a
// header may have several values.
TEST_F(ClashApiTest, HttpRequestReplies)
{
    answer(
        R"({"status_code":200,"header":{"Content-Type":["text/plain"],"X-A":["1","2"]},"body":"MjAzLjAuMTEzLjc="})");
    auto r = test::run(ClashApi::getHttpRequestByProxy(port(), "a"));
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.data->body, QStringLiteral("203.0.113.7"));
    const QList<QPair<QString, QStringList>> headers{{"Content-Type", {"text/plain"}}, {"X-A", {"1", "2"}}};
    EXPECT_EQ(r.data->headers, headers);

    // Not base64, or base64 of bytes that are not UTF-8: the body stays as received.
    for (const char* body : {"not base64!", "/w==", "MjAz LjA="}) {
        // The third body would be valid base64 without the space inside it, so decoding has to be
        // strict: a decoder that skips stray characters would change the text. None of the three
        // needs escaping in JSON, so they can be pasted between the quotes.
        answer(QByteArray(R"({"body":")") + body + R"("})");
        r = test::run(ClashApi::getHttpRequestByProxy(port(), "a"));
        ASSERT_FALSE(r.error) << body;
        EXPECT_EQ(r.data->body, QString::fromLatin1(body));
    }
    answer(R"({"body":""})");
    EXPECT_EQ(test::run(ClashApi::getHttpRequestByProxy(port(), "a")).data->body, QString());

    // Header values must be lists, even for a single value. The error names the inner key "X", not
    // "header".
    answer(R"({"header":{"X":"1"}})");
    EXPECT_EQ(test::run(ClashApi::getHttpRequestByProxy(port(), "a")).error->message,
              QStringLiteral("type error at \"X\": expected array, found string"));
    answer(R"({"status_code":"200"})");
    EXPECT_TRUE(test::run(ClashApi::getHttpRequestByProxy(port(), "a")).error);
}

TEST_F(ClashApiTest, GroupReplies)
{
    // Of the history only the first entry is taken: 80 and "x", not 5.
    answer(R"({"now":"HK 01","history":[{"delay":80,"err":"x"},{"delay":5}]})");
    auto r = test::run(ClashApi::getCurrentServerForUrltest("urltest_out", port()));
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.data->now, QStringLiteral("HK 01"));
    EXPECT_EQ(r.data->history.delay, 80);
    EXPECT_EQ(r.data->history.err, QStringLiteral("x"));

    // Clearing must reset the nested history as well as the name, or an old delay would stay with
    // an empty server.
    r.data->clear();
    EXPECT_TRUE(r.data->now.isEmpty());
    EXPECT_EQ(r.data->history.delay, 0);
    EXPECT_TRUE(r.data->history.err.isEmpty());

    // An empty list, a null history and a null reply all count as no history, which leaves the
    // delay at 0 and is not an error.
    for (const char* body : {R"({"now":"a","history":[]})", "null", R"({"history":null})"}) {
        answer(body);
        r = test::run(ClashApi::getCurrentServerForUrltest("urltest_out", port()));
        ASSERT_FALSE(r.error) << body;
        EXPECT_EQ(r.data->history.delay, 0);
        EXPECT_TRUE(r.data->history.err.isEmpty());
    }
    // An empty body differs from null: it is not JSON, so the call fails. A history that is an
    // object instead of a list fails as well.
    answer("");
    EXPECT_TRUE(test::run(ClashApi::getCurrentServerForUrltest("urltest_out", port())).error);
    answer(R"({"history":{"delay":1}})");
    EXPECT_TRUE(test::run(ClashApi::getCurrentServerForUrltest("urltest_out", port())).error);
    answer(R"({"now":"a","history":[{"delay":"80"}]})");
    // The path in the message joins the keys with a dot and gives no index for the list entry.
    EXPECT_EQ(test::run(ClashApi::getCurrentServerForUrltest("urltest_out", port())).error->message,
              QStringLiteral("type error at \"history.delay\": expected integer, found string"));
}

TEST_F(ClashApiTest, RuleSetReplies)
{
    // A missing result and a null one are treated alike, with the same message.
    for (const char* body : {"{}", R"({"result":null})"}) {
        answer(body);
        EXPECT_EQ(test::run(ClashApi::getRemoteRulesetsCount(port())).error->message,
                  QStringLiteral("result is not found"));
    }
    answer(R"({"result":{"geosite:z":3,"geosite:a":10}})");
    const auto counts = test::run(ClashApi::getRemoteRulesetsCount(port()));
    ASSERT_FALSE(counts.error);
    // A list of pairs keeps the order of the reply, here z before a. Reading into a sorted map
    // would lose it.
    const QList<QPair<QString, qint64>> expectedCounts{{"geosite:z", 3}, {"geosite:a", 10}};
    EXPECT_EQ(*counts.data, expectedCounts);

    // Both keys are required. "cached" alone is not enough, even when "failed" is present but
    // null.
    for (const char* body : {R"({"cached":{}})", R"({"cached":{},"failed":null})", "{}"}) {
        answer(body);
        EXPECT_EQ(test::run(ClashApi::getRemoteRulesetsStates(port())).error->message,
                  QStringLiteral("cached and failed is not found"));
    }
    answer(R"({"cached":{"acl:ads":"2025-03-04T05:06:07.123456789+08:00","geoip:cn":"2025-03-04T05:06:07Z"},)"
           R"("failed":{"geosite:x":"download failed"}})");
    const auto states = test::run(ClashApi::getRemoteRulesetsStates(port()));
    ASSERT_FALSE(states.error) << states.error->message.toStdString();
    ASSERT_EQ(states.data->cached.size(), 2);
    EXPECT_EQ(states.data->cached[0].first, QStringLiteral("acl:ads"));
    // The offset is applied and the fraction cut to milliseconds: 05:06:07.123456789 at +08:00 is
    // 21:06:07.123 UTC on the day before.
    EXPECT_EQ(states.data->cached[0].second.toUTC(),
              QDateTime(QDate(2025, 3, 3), QTime(21, 6, 7, 123), Qt::UTC));
    EXPECT_EQ(states.data->cached[1].second.toUTC(), QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC));
    const QList<QPair<QString, QString>> failed{{"geosite:x", "download failed"}};
    EXPECT_EQ(states.data->failed, failed);

    // One bad date fails the whole reply. The error gives the position and key of the entry but
    // not its text.
    answer(R"({"cached":{"a":"yesterday"},"failed":{}})");
    EXPECT_EQ(test::run(ClashApi::getRemoteRulesetsStates(port())).error->message,
              QStringLiteral("FormatException: invalid date-time in entry 0 of \"cached\""));
}

// Reads several replies into one record, so the steps depend on each other: addresses are added to
// those already there, and a failed read must change nothing.
TEST(DnsQueryResponseTest, ReadsTheReply)
{
    DNSQueryResponse response;
    response.addr = QStringList{"kept"};
    // An "addr" that is not a list is passed over without an error. A list with an entry of the
    // wrong type, further down, is an error.
    ASSERT_FALSE(readReply(response, R"({"err":"refused","addr":"not a list"})"));
    EXPECT_EQ(response.err, QStringLiteral("refused"));
    EXPECT_FALSE(response.latency);
    EXPECT_EQ(response.addr, QStringList{"kept"});
    ASSERT_FALSE(readReply(response, R"({"addr":["1.1.1.1"]})"));
    EXPECT_EQ(response.addr, (QStringList{"kept", "1.1.1.1"}));
    // A fault names its key and kinds and leaves the record as it was.
    EXPECT_EQ(readReply(response, R"({"err":"x","latency":"5"})"),
              QStringLiteral("type error at \"latency\": expected integer, found string"));
    EXPECT_EQ(readReply(response, R"({"err":"x","addr":["1.0.0.1",1]})"),
              QStringLiteral("type error at \"addr\": expected string, found integer"));
    EXPECT_FALSE(response.err);
    EXPECT_EQ(response.addr, (QStringList{"kept", "1.1.1.1"}));
}

// The same calls against the core service stand-in, so client and stand-in stay in step.
class ClashApiStandInTest : public test::TempProfileDir {};

// Makes each call once against a real process. The checks are looser than above, since the aim is
// that both sides agree on targets, secret and the shape of replies.
TEST_F(ClashApiStandInTest, EveryCallIsAnsweredByTheStandIn)
{
    ClashApi::resetForTest();
    const QString exe = test::installCoreServiceStandIn(path());
    // The port is picked before the process starts, because the files it is started with have to
    // carry both the port and the client's secret.
    const int controlPort = test::freeLoopbackPort();
    const test::StandInFiles files = test::writeStandInFiles(path(), controlPort, ClashApi::getSecret());
    test::CoreServiceLauncher core;
    ASSERT_TRUE(core.start(exe, files));

    EXPECT_FALSE(test::run(ClashApi::mainStack(controlPort)).data.value_or(QString()).isEmpty());
    EXPECT_EQ(test::run(ClashApi::getDelay(controlPort, "HK 01", 5, "https://example.com/")).data,
              QStringLiteral("50"));
    EXPECT_EQ(test::run(ClashApi::getHttpRequestByProxy(controlPort, "HK 01")).data->body,
              QStringLiteral("203.0.113.7"));
    const auto group = test::run(ClashApi::getCurrentServerForUrltest("urltest_out", controlPort));
    ASSERT_FALSE(group.error);
    EXPECT_FALSE(group.data->now.isEmpty());
    EXPECT_EQ(group.data->history.delay, 50);
    // The result is the optional error itself, so false means success.
    EXPECT_FALSE(test::run(ClashApi::updateUrltestCheck(controlPort)));
    EXPECT_TRUE(test::run(ClashApi::getGroupDelayHistory(controlPort)).data->contains("history"));
    EXPECT_FALSE(test::run(ClashApi::resetNetwork(controlPort)).error);
    EXPECT_FALSE(test::run(ClashApi::resetOutboundConnections(controlPort)).error);
    EXPECT_TRUE(test::run(ClashApi::outboundQuery(controlPort, "example.com", "")).data->contains("chain"));
    EXPECT_TRUE(test::run(ClashApi::dnsQueryWithDefaultRouter(controlPort, "example.com", "prefer_ipv4"))
                    .data->contains("addr"));
    DNSQueryRequest request;
    auto batch = std::make_shared<SingboxDNSServerBatchOptions>();
    batch->tag = SingboxDNSTags::kLatencyTest;
    request.servers.append(batch);
    request.tag = SingboxDNSTags::kLatencyTest;
    request.domain = QStringLiteral("example.com");
    DNSQueryResponse response;
    // Reads the reply just as the caller of dnsQuery does, so a change in its shape shows up here
    // as a type error.
    ASSERT_FALSE(
        readReply(response, test::run(ClashApi::dnsQuery(controlPort, request)).data->toStdString()));
    EXPECT_FALSE(response.err);
    EXPECT_FALSE(test::run(ClashApi::getRemoteRulesetsCount(controlPort)).error);
    EXPECT_FALSE(test::run(ClashApi::getRemoteRulesetsStates(controlPort)).error);
    // The executable was installed under the fixture's path(), so the process is stopped before
    // the fixture is torn down.
    core.stop();
    ClashApi::resetForTest();
}

}  // namespace
