/*
 * Checks how an import works out what it was given: first the form of a link, then the format of
 * the content, then the whole import from pasted text or a file. Detection tests replace four
 * importers with fakes that record their calls, so the order of attempts can be compared, while
 * the built-in core JSON importer stays in place. Importers are registered statically, so fixtures
 * reset them before and after use. A later test runs the program's own importers on fixture files,
 * and the last one checks which thread does the work.
 */
#include <gtest/gtest.h>
#include <QFile>

#include <QThread>
#include <nlohmann/json.hpp>

#include "import/auto_conf.h"
#include "qt_print.h"
#include "support/temp_profile_dir.h"
#include "support/test_paths.h"
#include "support/wait.h"

namespace {

// Keeps "no type decided" apart from the type "unknown", and makes a failed comparison print
// words.
QString typeName(std::optional<SubscriptionLinkType> type)
{
    return type ? toText(*type) : QStringLiteral("(none)");
}

// Stands in for a format not built here: recognises contents starting with its marker, records every
// call and optionally reports a problem or an error.
class MarkerImporter : public ProfileImporter {
public:
    // The call list belongs to the fixture and is only pointed to, so it has to outlive the
    // importer.
    MarkerImporter(SubscriptionLinkType type, QString marker, QStringList* calls)
        : type_(type), marker_(std::move(marker)), calls_(calls)
    {
    }
    SubscriptionLinkType type() const override { return type_; }
    // Gives one of three answers: not recognised (an error, formatMatched left unset), recognised
    // and read, or recognised but failed (formatMatched and an error). Detection treats the first
    // and the last differently.
    QCoro::Task<ReturnResult<bool>> tryConvert(QString content, ProfileImportContext context) override
    {
        calls_->append(toText(type_));
        ReturnResult<bool> answer;
        // The marker must be at the very start, so "[Interface]" somewhere inside another content
        // does not match.
        if (!content.startsWith(marker_)) {
            answer.error = ReturnResultError{toText(type_) + QStringLiteral(" does not read it")};
            co_return answer;
        }
        // Set before any error is added: this flag makes an error final instead of letting the
        // next importer try.
        answer.formatMatched = true;
        // Each match leaves one entry named after its type, which lets a test see whose problems
        // end up in the result.
        context.problems.addUnsupport(QStringLiteral("item of ") + toText(type_), QStringLiteral("reason"));
        if (content.contains(QLatin1String("fail")))
            answer.error = ReturnResultError{toText(type_) + QStringLiteral(" failed")};
        co_return answer;
    }
    // Makes the fake eligible for contents that parse as JSON, which arrive through
    // tryConvertJson.
    bool takesJson() const override { return true; }
    // As the Shadowsocks JSON importer: a list of objects each with "server" is read.
    QCoro::Task<ReturnResult<bool>> tryConvertJson(Json& value, ProfileImportContext context) override
    {
        // The suffix tells JSON attempts from text attempts in the recorded calls.
        calls_->append(toText(type_) + QStringLiteral(" json"));
        ReturnResult<bool> answer;
        answer.formatMatched = true;
        bool any = false;
        // Iterating a JSON object visits its values, so the loop works for arrays and objects
        // alike. One entry with "server" is enough.
        for (const Json& item : value) {
            if (item.is_object() && item.contains("server"))
                any = true;
        }
        // An empty list ends here too, with the format still marked as matched.
        if (!any)
            answer.error = ReturnResultError{QStringLiteral("ss: no server")};
        (void)context;
        co_return answer;
    }

private:
    SubscriptionLinkType type_;
    QString marker_;
    QStringList* calls_;
};

// Puts the fakes in place for each test and holds the objects an import writes to, so tests can
// inspect them after a call.
class AutoConfDetectTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        // Starts from the program's own importers, whatever an earlier test registered, before
        // four of them are replaced.
        AutoConfUtils::resetImportersForTest();
        for (auto [type, marker] : {std::pair{SubscriptionLinkType::wireguard, "[Interface]"},
                                    std::pair{SubscriptionLinkType::v2ray, "vmess://"},
                                    std::pair{SubscriptionLinkType::clash, "proxies:"},
                                    std::pair{SubscriptionLinkType::ss, "ss-json"}})
            AutoConfUtils::setImporter(type, std::make_shared<MarkerImporter>(type, marker, &calls));
    }
    void TearDown() override
    {
        // Drops the fakes while the call list they point to still exists; it is a member and is
        // destroyed after TearDown.
        AutoConfUtils::resetImportersForTest();
        TempProfileDir::TearDown();
    }

    // Runs content detection alone, without link handling or file loading. Returns nullopt on
    // success and the error text otherwise. The profile's type is overwritten with the declared
    // one on every call, so a type found earlier does not carry over.
    std::optional<QString> content(const QString& text,
                                   SubscriptionLinkType declared = SubscriptionLinkType::unknown)
    {
        profile.type = declared;
        ProfileImportContext context{profile, ruleSets, &diversion, problems};
        const auto answer = test::run(AutoConfUtils::_tryconvertFromContent(text, context));
        return answer ? std::optional<QString>(answer->message) : std::nullopt;
    }
    // Runs the whole import; with isFile the text is a path. Unlike content(), it leaves the
    // profile's type as it is, so a type found by an earlier call counts as declared in the next.
    std::optional<QString> convert(const QString& text, bool isFile = false)
    {
        const auto answer =
            test::run(AutoConfUtils::tryConvert(text, isFile, profile, ruleSets, &diversion, nullptr));
        return answer ? std::optional<QString>(answer->message) : std::nullopt;
    }

    // Types in the order they were tried, added up over calls until a test clears it.
    QStringList calls;
    ServerConfigGroupItem profile;
    QList<ServerDiversionGroupRuleSetItem> ruleSets;
    ServerDiversionGroupItem diversion;
    TransExceptionAndUnsupport problems;
};

}  // namespace

TEST(AutoConfLinkForm, EachLinkForm)
{
    using T = SubscriptionLinkType;
    // An empty content means the link still has to be fetched, and an empty type means the link
    // alone does not decide it. For the double encoding, "%253A" becomes "%3A" when the query is
    // read and ":" in the second pass; "%25zz" becomes "%zz", which the second pass rejects.
    const struct {
        const char* what;
        QString text;
        QString link;
        QString content;
        std::optional<T> type;
        QString error;
    } cases[] = {
        {"refused: shadowrocket", "shadowrocket://abc", "", "", {}, "shadowrocket: not support"},
        {"refused: sn", "sn://abc", "", "", {}, "sn: not support"},
        {"sub with base64 of an address",
         "sub://aHR0cHM6Ly9zdWIuZXhhbXBsZS9h",
         "https://sub.example/a",
         "",
         {},
         ""},
        {"sub with a fragment in capitals", "sub://aHR0cHM6Ly9zdWIuZXhhbXBsZS9h#CLASH",
         "https://sub.example/a", "", T::clash, ""},
        {"sub with another fragment",
         "sub://aHR0cHM6Ly9zdWIuZXhhbXBsZS9h#x",
         "https://sub.example/a",
         "",
         {},
         ""},
        {"sub with share links that are not base64", "sub://vmess://a b", "vmess://a b", "vmess://a b",
         T::v2ray, ""},
        {"sub with a # right after the prefix", "sub://#clash", "#clash", "", T::clash, ""},
        {"sub with plain words", "sub://hello world", "hello world", "", {}, ""},
        {"clash without url", "clash://install-config?name=x", "", "", T::clash,
         "Invalid Url queryparam: 'url' not found"},
        {"clash with url", "clash://install-config?url=https%3A%2F%2Fa.example%2Fc%3Fk%3D1",
         "https://a.example/c?k=1", "", T::clash, ""},
        {"stash", "stash://install-config?url=https://s.example/p", "https://s.example/p", "", T::clash, ""},
        {"own scheme, encoded twice", "zelvin://import?url=https%253A%252F%252Fz.example%252Fp",
         "https://z.example/p", "", T::singbox, ""},
        {"sing-box", "sing-box://import-remote-profile?url=http://b.example/x#n", "http://b.example/x", "",
         T::singbox, ""},
        {"singbox with a broken second escape", "singbox://i?url=%25zz", "", "", T::singbox,
         "Uri.decodeFull exception: malformed percent escape or text that is not UTF-8"},
        {"vmess share link", "vmess://abc", "vmess://abc", "vmess://abc", T::v2ray, ""},
        {"hysteria2 share link", "hysteria2://p@h:1", "hysteria2://p@h:1", "hysteria2://p@h:1", T::v2ray, ""},
        {"ssh is not a scheme word", "ssh://u@h", "ssh://u@h", "", {}, ""},
        {"scheme words are case-sensitive", "VMESS://abc", "VMESS://abc", "", {}, ""},
        {"an address", "https://sub.example/x", "https://sub.example/x", "", {}, ""},
    };
    for (const auto& c : cases) {
        const AutoConfLinkForm form = AutoConfUtils::linkForm(c.text);
        // Compared before the skip below, so an unexpected error and a missing one both fail.
        EXPECT_EQ(form.error ? form.error->message : QString(), c.error) << c.what;
        // For a link that gives an error, the other columns of the row are not compared.
        if (form.error)
            continue;
        EXPECT_EQ(form.link, c.link) << c.what;
        EXPECT_EQ(form.content, c.content) << c.what;
        EXPECT_EQ(typeName(form.type), typeName(c.type)) << c.what;
    }
}

TEST(AutoConfLinkForm, ErrorsDoNotQuoteTheLink)
{
    // The bracket opens an IPv6 host that is never closed, so the link does not parse as a URL.
    // Subscription links often carry an access token, which an error message must not repeat.
    const AutoConfLinkForm form = AutoConfUtils::linkForm(QStringLiteral("clash://[secret-token/?url=x"));
    ASSERT_TRUE(form.error);
    EXPECT_TRUE(form.error->message.startsWith("Invalid Url ")) << form.error->message.toStdString();
    EXPECT_FALSE(form.error->message.contains("secret-token"));
}

// Undeclared text is tried as WireGuard, then share links, then Clash, and stops at the first
// importer that recognises it.
TEST_F(AutoConfDetectTest, FallbackOrderForContentThatIsNotJson)
{
    using T = SubscriptionLinkType;
    // The calls column is the proof of the order. With ss declared for "proxies: []" it reads ss,
    // wireguard, v2ray, clash: the declared importer goes first and the usual order follows. The
    // HTML page is reported after all three have declined it. The built-in importer records
    // nothing, so its attempt does not show in the last row.
    const struct {
        const char* what;
        QString content;
        T declared;
        std::optional<QString> error;
        T type;
        QStringList calls;
    } cases[] = {
        {"WireGuard first", "[Interface]\nPrivateKey=x", T::unknown, {}, T::wireguard, {"wireguard"}},
        {"share links second", "vmess://x", T::unknown, {}, T::v2ray, {"wireguard", "v2ray"}},
        {"Clash last", "proxies: []", T::unknown, {}, T::clash, {"wireguard", "v2ray", "clash"}},
        {"nothing recognised is no error",
         "just words",
         T::unknown,
         {},
         T::unknown,
         {"wireguard", "v2ray", "clash"}},
        {"a server's HTML page",
         "\n <HTML><body>sign in</body></html>",
         T::unknown,
         QStringLiteral("server response: an HTML page instead of a profile"),
         T::unknown,
         {"wireguard", "v2ray", "clash"}},
        {"a recognised format's error is final",
         "vmess://fail",
         T::unknown,
         QStringLiteral("v2ray failed"),
         T::v2ray,
         {"wireguard", "v2ray"}},
        {"a declared type is tried first", "proxies: []", T::clash, {}, T::clash, {"clash"}},
        {"a declared type that does not read it is left out of the fallback",
         "proxies: []",
         T::ss,
         {},
         T::clash,
         {"ss", "wireguard", "v2ray", "clash"}},
        {"a declared type that recognised it keeps its error",
         "proxies: fail",
         T::clash,
         QStringLiteral("clash failed"),
         T::clash,
         {"clash"}},
        {"the built-in core JSON importer, declared for share links, falls back",
         "vmess://x",
         T::singbox,
         {},
         T::v2ray,
         {"wireguard", "v2ray"}},
    };
    for (const auto& c : cases) {
        // Both lists belong to the fixture and would otherwise carry entries over from the
        // previous row.
        calls.clear();
        problems.clear();
        EXPECT_EQ(content(c.content, c.declared), c.error) << c.what;
        // When nothing recognises the content, the type stays "unknown", with or without an error.
        EXPECT_EQ(toText(profile.type), toText(c.type)) << c.what;
        EXPECT_EQ(calls, c.calls) << c.what;
    }
    // The winning attempt's problems are the import's.
    problems.addException("before", "old");
    // The exception added just above must be gone afterwards, and the single entry left by the
    // Clash fake takes its place.
    content(QStringLiteral("proxies: []"));
    ASSERT_EQ(problems.unsupports.size(), 1);
    EXPECT_EQ(problems.unsupports[0].item, "item of clash");
    EXPECT_TRUE(problems.exceptions.isEmpty());
}

// JSON contents are told apart by their structure, so these rows compare the error and the
// resulting type rather than the calls.
TEST_F(AutoConfDetectTest, JsonContentsAndServerReplies)
{
    using T = SubscriptionLinkType;
    // A reply needs a numeric "ret" or "code" together with "msg": 0 with an empty message still
    // counts, while "1" as text or null does not. The lines of a code-hosting page are put
    // together and detected as a content of their own. An empty "servers" list keeps the
    // importer's error and type, but a bare list without a usable entry ends as unknown JSON.
    const struct {
        const char* what;
        QString content;
        std::optional<QString> error;
        T type;
    } cases[] = {
        {"a server's error reply", R"({"ret":1,"msg":"expired"})", QStringLiteral("server response: expired"),
         T::unknown},
        {"ret as text is no reply", R"({"ret":"1","msg":"expired"})", QStringLiteral("json unknown format"),
         T::unknown},
        {"code with an empty msg", R"({"code":0,"msg":""})", QStringLiteral("server response: "), T::unknown},
        {"code null is no reply", R"({"code":null,"msg":"m"})", QStringLiteral("json unknown format"),
         T::unknown},
        {"a core configuration",
         R"({"outbounds":[{"type":"socks","tag":"a","server":"h","server_port":1}]})",
         {},
         T::singbox},
        {"a core configuration without servers", R"({"outbounds":[{"type":"direct","tag":"d"}]})",
         QStringLiteral("singbox outbounds: No server available"), T::singbox},
        {"a Shadowsocks list", R"([{"server":"h"}])", {}, T::ss},
        {"a Shadowsocks list whose entries all fail", R"([{"x":1}])", QStringLiteral("json unknown format"),
         T::unknown},
        {"a Shadowsocks object with an empty list", R"({"servers":[]})", QStringLiteral("ss: no server"),
         T::ss},
        {"other JSON", R"({"a":1})", QStringLiteral("json unknown format"), T::unknown},
        {"a code-hosting page around a configuration",
         R"({"payload":{"blob":{"rawLines":["{\"outbounds\":[{\"type\":\"socks\",","\"tag\":\"g\",\"server\":\"h\",\"server_port\":1}]}"]}}})",
         {},
         T::singbox},
        {"a code-hosting page around share links",
         R"({"payload":{"blob":{"rawLines":["vmess://a","vmess://b"]}}})",
         {},
         T::v2ray},
        {"JSON null is not JSON", "null", {}, T::unknown},
    };
    for (const auto& c : cases) {
        // The core importer is the real one and fills this list, so servers from an earlier row
        // are removed first.
        profile.servers.clear();
        EXPECT_EQ(content(c.content), c.error) << c.what;
        EXPECT_EQ(toText(profile.type), toText(c.type)) << c.what;
    }
}

TEST_F(AutoConfDetectTest, EntryErrorsAndTheReport)
{
    // Text made of whitespace alone counts as empty.
    EXPECT_EQ(convert(QStringLiteral(" \n\t ")), QStringLiteral("url or content empty"));
    // The path lies in the temporary directory and no such file was written, so loading has to
    // fail.
    const auto missing = convert(file("no-such.json"), true);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->startsWith("load failed: ")) << missing->toStdString();
    // The path is stored in the profile even though loading it failed.
    EXPECT_EQ(profile.urlOrPath, file("no-such.json"));
    EXPECT_EQ(convert(QStringLiteral("sn://x")), QStringLiteral("sn: not support"));

    // Seven unsupported entries and one exception: five of the first reach the text and stay.
    writeFile("profile.json", R"({"outbounds":[{"type":"t1","tag":"a"},{"type":"t2","tag":"a"},
        {"type":"t3","tag":"a"},{"type":"t4","tag":"a"},{"type":"t5","tag":"a"},{"type":"t6","tag":"a"},
        {"type":"t7","tag":"a"},{"type":"socks","tag":"x","server":"h","server_port":"1"}]})");
    // Clears whatever type the calls above left, so the file is detected from scratch.
    profile.type = SubscriptionLinkType::unknown;
    // The one socks entry has its port as text and causes the exception, so no usable server is
    // left and the import reports that first.
    const auto report = convert(file("profile.json"), true);
    ASSERT_TRUE(report);
    const QStringList lines = report->split('\n');
    // One line for the error plus two for each of five unsupported entries makes 11. It has to
    // stop the test, because lines[10] is read below.
    ASSERT_GE(lines.size(), 11);
    EXPECT_EQ(lines[0], "singbox outbounds: No server available");
    EXPECT_EQ(lines[1], "unsupport type [t1]");
    EXPECT_EQ(lines[9], "unsupport type [t5]");
    // The last unsupported entry's item runs straight into the first exception text.
    EXPECT_TRUE(lines[10].startsWith("[{type: t5, tag: a}]")) << lines[10].toStdString();
    // The limit cuts the list after five entries, so the sixth must not appear.
    EXPECT_FALSE(report->contains("t6"));
}

TEST_F(AutoConfDetectTest, APastedConfigurationIsImported)
{
    // The spaces in front and the line break at the end are part of the test: pasted text often
    // has them, and they must not keep it from being read as JSON.
    EXPECT_EQ(convert(QStringLiteral("  {\"outbounds\":[{\"type\":\"socks\",\"tag\":\"p\",\"server\":\"h\","
                                     "\"server_port\":1}]}\n")),
              std::nullopt);
    // The type was not declared; the built-in core importer, which the fixture does not replace,
    // recognised the content.
    EXPECT_EQ(profile.type, SubscriptionLinkType::singbox);
    // Stops the test if there is no server, since the next line reads the first one.
    ASSERT_EQ(profile.servers.size(), 1);
    EXPECT_EQ(profile.servers[0]->tag(), "p");
}

// The program's own importers on the seam, as a pasted or downloaded content meets them.
class AutoConfImportersTest : public test::TempProfileDir {};

TEST_F(AutoConfImportersTest, ShadowsocksListsAndWireguardFilesAreImported)
{
    // Makes sure the program's own importers are registered, not fakes from another test.
    AutoConfUtils::resetImportersForTest();
    // A base64 Shadowsocks list is recognised only when the profile says it is one.
    using T = SubscriptionLinkType;
    // One row: the file, the type the profile declares beforehand, the type expected afterwards
    // and the number of servers.
    struct Case {
        const char* fixture;
        T declared;
        T type;
        qsizetype servers;
    };
    for (const Case& c :
         {Case{"ss_json/servers.json", T::unknown, T::ss, 3}, Case{"ss_json/servers.b64", T::ss, T::ss, 1},
          // Two peers, two servers.
          Case{"wireguard/client.conf", T::unknown, T::wireguard, 2},
          Case{"wireguard/client.conf", T::wireguard, T::wireguard, 2}}) {
        // Adds the file name to every failure in the loop, whichever check reports it.
        SCOPED_TRACE(c.fixture);
        QFile file(test::testDataDir() + QStringLiteral("/import/fixtures/") +
                   QString::fromLatin1(c.fixture));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // New for each row, so server counts do not add up and no type is carried over.
        ServerConfigGroupItem profile;
        profile.type = c.declared;
        QList<ServerDiversionGroupRuleSetItem> ruleSets;
        ServerDiversionGroupItem diversion;
        // The file is read here and passed as text with isFile false, which takes the same route
        // as a paste.
        const auto error = test::run(AutoConfUtils::tryConvert(QString::fromUtf8(file.readAll()), false,
                                                               profile, ruleSets, &diversion, nullptr));
        // The message is compared instead of the mere presence of an error, so a failure shows
        // what went wrong.
        EXPECT_EQ(error ? error->message.toStdString() : std::string(), "");
        EXPECT_EQ(profile.type, c.type);
        EXPECT_EQ(profile.servers.size(), c.servers);
    }
    // Leaves fresh importers for the tests that follow.
    AutoConfUtils::resetImportersForTest();
}

// Small work runs directly on the calling thread; large work moves to another one, so the event
// loop is not held up.
TEST(ProfileImportWork, LargeWorkRunsOffTheEventLoopThread)
{
    // The work returns the thread it ran on. The pointer is only compared and never dereferenced,
    // so it does not matter whether that thread still exists.
    const auto threadOf = [](qsizetype size) {
        return test::run(ProfileImportWork::run(size, [] { return QThread::currentThread(); }));
    };
    EXPECT_EQ(threadOf(10), QThread::currentThread());
    // The threshold itself already counts as large, so this pins the boundary: a size equal to it
    // must leave the calling thread.
    EXPECT_NE(threadOf(ProfileImportWork::kWorkerThreshold), QThread::currentThread());
}
