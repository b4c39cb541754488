// The start-error classifier, the FAQ anchor, and the dialog roads: disabling servers, the alert with
// its hint and FAQ page, the TUN repair and the cache deletion.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

#include "core/core_rule_set_check.h"

#include "foundation/app_flags.h"
#include "foundation/app_platform.h"
#include "foundation/app_version.h"
#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "platform/url_launcher_utils.h"
#include "stores/proxy_config.h"
#include "stores/remote_config.h"
#include "stores/server_config.h"
#include "stores/server_manager.h"
#include "support/screenshot.h"
#include "support/temp_profile_dir.h"
#include "ui/common_dialog.h"
#include "ui/dialog_utils.h"
#include "ui/start_error_dialog.h"
#include "ui/ui_hooks.h"
#include "ui_fixture.h"

namespace {

// Used both for the classifier and for the alert, and it contains the fragment that the FAQ entry
// of the busy port test encodes.
const QString kStartErrorPortMessage = QStringLiteral(
    "start service failed: check port failed:SocketException: Failed to create server socket "
    "(OS Error: address in use), port = 3067");
// The classifier tests pass this in as an argument, but the dialog tests do not. The alert test
// therefore passes only while the program's own English hint has exactly this wording.
const QString kStartErrorPortHint = QStringLiteral(
    "Please change the port to another available port or close the application occupying the port.");

ProxyConfigPtr startErrorServer(const QString& tag, const QString& type = QStringLiteral("vmess"),
                                const QString& address = QStringLiteral("10.0.0.1"), qint64 port = 443)
{
    auto server = std::make_shared<ProxyConfig>();
    server->setTag(tag);
    server->setType(type);
    server->setServer(address);
    server->setServerPort(port);
    return server;
}

ServerConfigGroupItemPtr startErrorProfile(QList<ProxyConfigPtr> servers)
{
    auto group = std::make_shared<ServerConfigGroupItem>();
    group->servers = std::move(servers);
    return group;
}

QStringList startErrorTags(const QList<ProxyConfigPtr>& servers)
{
    // The address is added because tags repeat across profiles; "b@p1b" and "b@p2b" are different
    // servers with one tag.
    QStringList tags;
    for (const auto& s : servers)
        tags << s->tag() + QLatin1Char('@') + s->server();
    return tags;
}

QString startErrorBase64(const QByteArray& bytes)
{
    // Base64 output is plain ASCII, so reading it as Latin-1 loses nothing, whatever bytes went
    // in.
    return QString::fromLatin1(bytes.toBase64());
}

// The temporary profile directory and per-user places, for a fixture that already derives from UiTest.
struct StartErrorProfileDir : test::TempProfileDir {
    // The base is a test class with a pure virtual body, so an empty one is needed before it can
    // be a plain member. The two functions below open its protected set-up and tear-down to the
    // fixture that holds it.
    void TestBody() override {}
    void up() { SetUp(); }
    void down() { TearDown(); }
    using TempProfileDir::file;
    using TempProfileDir::readFile;
    using TempProfileDir::writeFile;
};

}  // namespace

TEST(StartErrorClassifier, EachKnownMessageChoosesItsRowInOrder)
{
    struct Case {
        const char* name;
        QString error;
        StartErrorKind kind;
        QStringList tags;
    };
    // Several messages carry more than one marker, so the order of the checks decides. In the
    // circular case the text is split at the arrows and not cut at the marker, so the first piece
    // keeps its whole prefix; the later "a" is therefore new, while the second "b" is a repeat. A
    // missing outbound keeps its kind even when no tag can be read. The cache kind needs both the
    // database package and a page fault wording; either alone is "other".
    const QList<Case> cases{
        {"install failure wins over later markers",
         "install: failed; circular outbound dependency: a -> b",
         StartErrorKind::installFailed,
         {}},
        {"circular dependency: pieces trimmed, urltest_out left out, repeats once",
         "start: circular outbound dependency: a -> b -> urltest_out -> a -> b",
         StartErrorKind::circularDependency,
         {"start: circular outbound dependency: a", "b", "a"}},
        {"missing outbound: the text up to the last bracket",
         "outbound/x not found for outbound[my tag]",
         StartErrorKind::outboundNotFound,
         {"my tag"}},
        {"missing outbound with an empty tag names none",
         "outbound/x not found for outbound[]",
         StartErrorKind::outboundNotFound,
         {}},
        {"missing outbound without a closing bracket names none",
         "not found for outbound[abc",
         StartErrorKind::outboundNotFound,
         {}},
        {"busy port", kStartErrorPortMessage, StartErrorKind::portBusy, {}},
        {"TUN adapter",
         "configure tun interface: wintun: Failed to setup adapter (code 5)",
         StartErrorKind::tunAdapter,
         {}},
        {"damaged cache database",
         "open cache file: go.etcd.io/bbolt@v1.3.7/page.go:53: invalid page type: 7",
         StartErrorKind::cacheDamaged,
         {}},
        {"other page fault wording",
         "panic in go.etcd.io/bbolt: Page expected to be: 12, but self identifies as 0",
         StartErrorKind::cacheDamaged,
         {}},
        {"the database package without a page fault",
         "go.etcd.io/bbolt: database not open",
         StartErrorKind::other,
         {}},
        {"a page fault from elsewhere", "invalid page type", StartErrorKind::other, {}},
        {"anything else", "dial tcp 127.0.0.1:3057: connection refused", StartErrorKind::other, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StartErrorRemedy remedy = StartErrorClassifier::classify(c.error, kStartErrorPortHint);
        EXPECT_EQ(remedy.kind, c.kind);
        EXPECT_EQ(remedy.candidateTags, c.tags);
        // The port hint is handed in for every case but may appear in the text of a busy port
        // alone; all other messages pass through unchanged.
        const QString text =
            c.kind == StartErrorKind::portBusy ? c.error + "\n\n" + kStartErrorPortHint : c.error;
        EXPECT_EQ(remedy.text, text);
    }
}

TEST(StartErrorClassifier, OneServerPerProfileForTheCandidateTags)
{
    // The tags are spread so that order shows: the first profile lists b before a, the second has
    // only b as a candidate, the third only a.
    ServerConfig config;
    config.items << startErrorProfile(
                        {startErrorServer("b", "vmess", "p1b"), startErrorServer("a", "vmess", "p1a")})
                 << startErrorProfile({startErrorServer("x"), startErrorServer("b", "vmess", "p2b")})
                 << startErrorProfile({startErrorServer("a", "vmess", "p3a")});
    struct Case {
        QStringList tags;
        QStringList found;
    };
    // Within a profile the order of its servers decides, not the order of the tags. The search
    // also ends once it has as many servers as there are tags: {"a", "b"} stops after the second
    // profile, though the third has an "a", and {"a"} stops after the first. Adding "c", which no
    // server carries, raises that limit to three and brings in "a@p3a".
    const QList<Case> cases{
        // The first of the profile's servers that carries any candidate, and then the next profile.
        {{"a", "b"}, {"b@p1b", "b@p2b"}}, {{"a"}, {"a@p1a"}}, {{"a", "b", "c"}, {"b@p1b", "b@p2b", "a@p3a"}},
        {{"urltest_group"}, {}},          {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tags.join(',').toStdString());
        EXPECT_EQ(startErrorTags(StartErrorClassifier::findServers(config, c.tags)), c.found);
    }
}

TEST(StartErrorClassifier, TheQuestionNamesEachServerInBrackets)
{
    // The first server uses the defaults and the second differs in every field, so a swapped or
    // dropped field would show in the text.
    const QList<ProxyConfigPtr> servers{startErrorServer("A"),
                                        startErrorServer("B", "trojan", "h.example", 8443)};
    EXPECT_EQ(StartErrorClassifier::disableQuestion("boom", "Disable", {servers[0]}),
              "boom\n\nDisable[A;vmess;10.0.0.1;443]?");
    // The servers follow each other with no separator between their brackets, and one question
    // mark closes the whole list.
    EXPECT_EQ(StartErrorClassifier::disableQuestion("boom", "Disable", servers),
              "boom\n\nDisable[A;vmess;10.0.0.1;443][B;trojan;h.example;8443]?");
}

TEST(StartErrorClassifier, FaqAnchorIsTheOneAtATimeHashOfTheStoredEntry)
{
    // The hash is taken over the stored text as it stands, in its encoded form, and is returned as
    // decimal digits.
    EXPECT_EQ(StartErrorClassifier::faqAnchor("abc"), "756227931");
    // Figures from an independent implementation of the same hash.
    EXPECT_EQ(StartErrorClassifier::faqAnchor("Y2lyY3VsYXI="), "682845699");
    EXPECT_EQ(StartErrorClassifier::faqAnchor("RmFpbGVkIHRvIGNyZWF0ZSBzZXJ2ZXIgc29ja2V0"), "737518933");
    // The empty text hashes to 0, which is never an anchor.
    EXPECT_EQ(StartErrorClassifier::faqAnchor(""), "1");
}

TEST(StartErrorClassifier, TheFirstDecodableFragmentInTheErrorChoosesTheEntry)
{
    const QString circular = startErrorBase64("circular");
    const QString port = startErrorBase64("port");
    // The unusable entries come first so that each must be passed over before a real one is
    // reached. The one that decodes to nothing matters most: an empty fragment is contained in
    // every text and would match every error.
    const QStringList entries{
        "not base64!",                    // skipped
        startErrorBase64(""),             // decodes to nothing: skipped
        startErrorBase64("\xff\xfe"),     // not UTF-8: skipped
        QStringLiteral("cG9ydA=\u00e9"),  // a non-ASCII character is not base64 either
        startErrorBase64("Circular"),     // case matters
        circular,
        port,
    };
    // Both fragments occur in this error and "circular" is listed before "port", so it wins. What
    // comes back is the stored encoded entry, not the decoded fragment, because that is the form
    // faqAnchor() hashes.
    EXPECT_EQ(StartErrorClassifier::matchFaqAnchor(entries, "a circular dependency at port 1"), circular);
    EXPECT_EQ(StartErrorClassifier::matchFaqAnchor(entries, "the port is busy"), port);
    // Neither the lower-case nor the capitalised fragment equals the upper-case text, so there is
    // no match.
    EXPECT_EQ(StartErrorClassifier::matchFaqAnchor(entries, "CIRCULAR"), std::nullopt);
    EXPECT_EQ(StartErrorClassifier::matchFaqAnchor(entries, ""), std::nullopt);
    EXPECT_EQ(StartErrorClassifier::matchFaqAnchor({}, "anything"), std::nullopt);
    // A fragment in a language other than English.
    EXPECT_EQ(StartErrorClassifier::matchFaqAnchor({startErrorBase64("端口")}, "端口被占用"),
              startErrorBase64("端口"));
}

// Runs the whole start-error handling against a real window, with a temporary profile directory
// and a recorder in place of the browser. The server and remote settings are shared by the whole
// process, so they are reset both before and after each test.
class StartErrorDialogTest : public UiTest {
protected:
    void SetUp() override
    {
        // The directory has to exist before the rest is set up, so that anything resolving a
        // profile path from here on lands in it.
        profileDir.up();
        UiTest::SetUp();
        ServerManager::resetForTest();
        RemoteConfigManager::resetForTest();
        // Takes the place of the system's URL opener: addresses are recorded for the tests to
        // read, and true reports them as opened.
        UrlLauncherUtils::setOpenerForTest([this](const QUrl& url) {
            opened << url.toString();
            return true;
        });
    }

    void TearDown() override
    {
        DialogUtils::resetForTest();
        UiTest::TearDown();
        ServerManager::resetForTest();
        RemoteConfigManager::resetForTest();
        // Taken down last, after the parts that could still use a path inside it.
        profileDir.down();
    }

    PageContext ctx() { return root->context(); }

    QString message() const
    {
        auto* label = inTop<QLabel>("messageLabel");
        // A missing label gives a text that no expectation matches, so the check fails readably
        // instead of through a null pointer.
        return label ? label->text() : QStringLiteral("<missing>");
    }

    // The anchors are the encoded fragments, not the hashes: the hash that ends up in the address
    // is worked out from the entry that matched.
    void setFaq(const QString& faq, QStringList anchors)
    {
        RemoteConfig config;
        config.faq = faq;
        config.faq_anchor = std::move(anchors);
        RemoteConfigManager::setConfigForTest(config);
    }

    StartErrorProfileDir profileDir;
    QStringList opened;
};

TEST_F(StartErrorDialogTest, CircularDependencyOffersTheServersAndOkDisablesAndSavesThem)
{
    // The first profile's "b" is never offered, because A comes before it there and one server per
    // profile is taken. The "b" in the question is the second profile's.
    ServerManager::getConfig().items << startErrorProfile({startErrorServer("A"), startErrorServer("b")})
                                     << startErrorProfile(
                                            {startErrorServer("b", "trojan", "h.example", 8443)});
    ServerManager::getUse().disable << "vmess;10.0.0.1;443";  // already disabled: kept once
    // The first piece keeps its prefix, so the cycle's closing "A" is what names the first server; the
    // first profile offers only A, its first server with a candidate tag.
    const QString error = "start service: circular outbound dependency: A -> b -> A";
    // Started without waiting, because the handler stays suspended until the question is answered,
    // and the answer is a click made further down.
    auto done = startVoid(CommonDialog::handleStartError(ctx(), error));
    ASSERT_TRUE(test::waitUntil([&] { return topDialog() != nullptr; }));
    EXPECT_EQ(navigator->routeNames().last(), "showConfirmDialog");
    EXPECT_EQ(message(), error + "\n\nDisable[A;vmess;10.0.0.1;443][b;trojan;h.example;8443]?");
    // The theme change has to be settled before the grab, or the picture could still show the old
    // one.
    for (const char* theme : {"light", "dark"}) {
        Themes::instance().setTheme(theme, true);
        settle();
        EXPECT_FALSE(
            test::saveScreenshot(topDialog(), QStringLiteral("start_error_disable_%1").arg(theme)).isEmpty());
    }
    click("okButton");
    // The answer is handled after the click returns, so the list and the file can be checked only
    // once the handler has finished.
    ASSERT_TRUE(test::waitUntil([&] { return done.done(); }));
    // A's key was already in the list and must not appear twice; the new key goes after it.
    EXPECT_EQ(ServerManager::getUse().disable, (QStringList{"vmess;10.0.0.1;443", "trojan;h.example;8443"}));
    EXPECT_TRUE(AppFlags::serverDirty);
    // Looks at the file as well, since a list changed in memory alone would be lost at the next
    // start.
    const QByteArray saved = profileDir.readFile("zelvin_subscribe_use.json");
    EXPECT_TRUE(saved.contains("trojan;h.example;8443")) << saved.toStdString();
    // No alert follows, and no page opens.
    EXPECT_EQ(topDialog(), nullptr);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(StartErrorDialogTest, CancellingTheQuestionDisablesNothing)
{
    ServerManager::getConfig().items << startErrorProfile({startErrorServer("my tag")});
    // The tag contains a space, so this also needs the whole text between the brackets to find the
    // server.
    auto done = startVoid(CommonDialog::handleStartError(ctx(), "outbound/x not found for outbound[my tag]"));
    ASSERT_TRUE(test::waitUntil([&] { return topDialog() != nullptr; }));
    click("cancelButton");
    ASSERT_TRUE(test::waitUntil([&] { return done.done(); }));
    EXPECT_TRUE(ServerManager::getUse().disable.isEmpty());
    // Cancelling has to leave no trace in any of the three places: the list, the flag for changed
    // servers, and the file, which must not even be created.
    EXPECT_FALSE(AppFlags::serverDirty);
    EXPECT_FALSE(QFile::exists(profileDir.file("zelvin_subscribe_use.json")));
    EXPECT_EQ(topDialog(), nullptr);
}

TEST_F(StartErrorDialogTest, TagsThatNameNoServerEndInTheAlert)
{
    ServerManager::getConfig().items << startErrorProfile({startErrorServer("A")});
    // The pieces are "circular outbound dependency: group1" and "group2". Neither is a server's
    // tag, so there is nothing to ask about and the handler goes on to the alert.
    auto done =
        startVoid(CommonDialog::handleStartError(ctx(), "circular outbound dependency: group1 -> group2"));
    // Unlike the question, the alert does not hold the handler back: it finishes while the alert
    // is still open, so both conditions can be waited for together.
    ASSERT_TRUE(test::waitUntil([&] { return done.done() && topDialog() != nullptr; }));
    EXPECT_EQ(navigator->routeNames().last(), "showAlertDialog");
    // Compared by its end because the alert puts a line with the version and platform before the
    // error.
    EXPECT_TRUE(message().endsWith("circular outbound dependency: group1 -> group2"));
}

TEST_F(StartErrorDialogTest, BusyPortAlertCarriesTheHintTheVersionAndOpensTheFaqAnchor)
{
    const QString entry = startErrorBase64("Failed to create server socket");
    // The first entry decodes well but does not occur in the error, so the search has to go on to
    // the second.
    setFaq("https://zelvin.app/faq/", {startErrorBase64("no such fragment"), entry});
    auto done = startVoid(CommonDialog::handleStartError(ctx(), kStartErrorPortMessage));
    // Nothing is clicked here: a matching entry is enough for the page to open beside the alert.
    ASSERT_TRUE(test::waitUntil([&] { return done.done() && topDialog() != nullptr && !opened.isEmpty(); }));
    EXPECT_EQ(navigator->routeNames().last(), "showAlertDialog");
    EXPECT_EQ(message(), AppUtils::getBuildinVersion() + " linux\n" + kStartErrorPortMessage + "\n\n" +
                             kStartErrorPortHint);
    EXPECT_NE(inTop<QPushButton>("copyButton"), nullptr);
    EXPECT_NE(inTop<QPushButton>("faqButton"), nullptr);

    // The maker's own page gets the signed device query, and exactly the stored entry's anchor.
    ASSERT_EQ(opened.size(), 1);
    // The address is taken apart because its query cannot be written down in advance; all that is
    // checked of it is that there is one.
    const QUrl page(opened[0]);
    EXPECT_EQ(page.host(), "zelvin.app");
    EXPECT_EQ(page.path(), "/faq/");
    EXPECT_EQ(page.fragment(), StartErrorClassifier::faqAnchor(entry));
    EXPECT_FALSE(page.query().isEmpty());

    for (const char* theme : {"light", "dark"}) {
        Themes::instance().setTheme(theme, true);
        settle();
        EXPECT_FALSE(
            test::saveScreenshot(topDialog(), QStringLiteral("start_error_alert_%1").arg(theme)).isEmpty());
    }
}

TEST_F(StartErrorDialogTest, AForeignFaqAddressGetsTheAnchorButNoDeviceQuery)
{
    const QString entry = startErrorBase64("connection refused");
    setFaq("https://help.example.org/faq", {entry});
    auto done = startVoid(CommonDialog::handleStartError(ctx(), "dial tcp: connection refused"));
    ASSERT_TRUE(test::waitUntil([&] { return done.done() && !opened.isEmpty(); }));
    // The whole address is compared, so an added query would fail the test. The anchor still has
    // to be there.
    EXPECT_EQ(opened, QStringList{"https://help.example.org/faq#" + StartErrorClassifier::faqAnchor(entry)});
}

TEST_F(StartErrorDialogTest, WithoutAKnownFragmentOnlyTheAlertsFaqButtonOpensThePlainPage)
{
    setFaq("https://zelvin.app/faq/", {});
    // This is the one test here that presses the FAQ button, and the one that installs the hooks.
    UiHooks::install();
    auto done = startVoid(CommonDialog::handleStartError(ctx(), "something unknown"));
    ASSERT_TRUE(test::waitUntil([&] { return done.done() && topDialog() != nullptr; }));
    // Gives a page that wrongly opens by itself the time to do so before the list is checked as
    // empty.
    settle();
    EXPECT_TRUE(opened.isEmpty());
    click("faqButton");
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }));
    // The address is exactly the configured one: no anchor, and no query either, although the host
    // is the same as in the busy port test.
    EXPECT_EQ(opened, QStringList{"https://zelvin.app/faq/"});
}

TEST_F(StartErrorDialogTest, DamagedCacheIsDeletedBeforeTheAlert)
{
    profileDir.writeFile("cache.db", "broken");
    // Stops the test before the handler runs if the program's cache path lies elsewhere, since the
    // handler deletes the file at that path.
    ASSERT_EQ(PathUtils::cacheDBFilePath(), profileDir.file("cache.db"));
    // The message has both things the classifier asks for, the package name and a page fault
    // wording.
    auto done = startVoid(CommonDialog::handleStartError(
        ctx(), "start service: open cache: go.etcd.io/bbolt/page.go: page type is unknown"));
    ASSERT_TRUE(test::waitUntil([&] { return done.done() && topDialog() != nullptr; }));
    // The deletion belongs before the alert, so once the alert is up the file must already be
    // gone.
    EXPECT_FALSE(QFile::exists(profileDir.file("cache.db")));
    EXPECT_EQ(navigator->routeNames().last(), "showAlertDialog");
}

TEST_F(StartErrorDialogTest, TunAdapterErrorStartsTheDriverRepairOnlyOnWindows)
{
    QTemporaryDir tools;
    ASSERT_TRUE(tools.isValid());
    QFile dism(tools.filePath("dism"));
    ASSERT_TRUE(dism.open(QIODevice::WriteOnly));
    // The script inherits the replaced PATH, in which dirname would not be found, so it sets its
    // own. It then leaves a marker file beside itself as proof that it ran.
    dism.write("#!/bin/sh\nPATH=/usr/bin:/bin\necho ran > \"$(dirname \"$0\")/dism.ran\"\n");
    // The script must be written out and closed before it can run; Linux refuses to execute a file
    // that is still open for writing.
    dism.close();
    dism.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray savedPath = qgetenv("PATH");
    // With this directory as the entire search path, a lookup of the tool by name can find nothing
    // but the script.
    qputenv("PATH", QFile::encodeName(tools.path()));

    auto done = startVoid(CommonDialog::handleStartError(ctx(), "wintun: Failed to setup adapter"));
    ASSERT_TRUE(test::waitUntil([&] { return done.done() && topDialog() != nullptr; }));
    if (AppPlatform::kWindowsFacilities) {
        // The alert does not wait for the repair, so the marker file may appear some time after
        // it.
        EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(tools.filePath("dism.ran")); }));
    } else {
        // No such driver here: the user reads the core's text, and no Windows tool is run.
        settle();
        EXPECT_TRUE(message().contains("wintun: Failed to setup adapter")) << message().toStdString();
        EXPECT_FALSE(QFile::exists(tools.filePath("dism.ran")));
    }
    // The environment belongs to the whole process, so later tests need the old value back.
    qputenv("PATH", savedPath);
}

TEST_F(StartErrorDialogTest, AScreenThatIsGoneShowsNothing)
{
    ServerManager::getConfig().items << startErrorProfile({startErrorServer("A")});
    auto* page = pushReference("Leaving");
    settle();
    // The context is taken while the page is open and used after it has been popped, as happens
    // when a start fails after the user has left the screen.
    const PageContext context = page->context();
    navigator->pop();
    settle();
    // Two kinds of error are tried on the closed page. In both cases the handler must still
    // finish, since one that waited for an answer nobody can give would never return.
    for (const QString& error : {QStringLiteral("circular outbound dependency: A"), kStartErrorPortMessage}) {
        auto done = startVoid(CommonDialog::handleStartError(context, error));
        ASSERT_TRUE(test::waitUntil([&] { return done.done(); }));
        settle();
        EXPECT_EQ(topDialog(), nullptr);
    }
    EXPECT_TRUE(ServerManager::getUse().disable.isEmpty());
}

// Five rule sets of a region's defaults that the core could not download: the summary with the way
// out first, then every set with the rules using it, in a message that scrolls while the buttons stay
// in the window, in a left-to-right and a right-to-left language.
TEST_F(StartErrorDialogTest, FiveFailedRuleSetsAreAllNamedAndTheButtonsStayInTheWindow)
{
    // Some codes contain "@" or "-", which have to come through unchanged in the tags, the
    // addresses and the message.
    const QStringList codes{"cn", "apple-cn", "category-games@cn", "microsoft@cn", "steam@cn"};
    // The ordered variant keeps the keys and entries as they are written here, so the file looks
    // the same on every run.
    nlohmann::ordered_json config = {
        {"route",
         {{"rules", nlohmann::ordered_json::array()}, {"rule_set", nlohmann::ordered_json::array()}}}};
    QStringList failures;
    for (const QString& code : codes) {
        const std::string tag = ("geosite:" + code).toStdString();
        const QString url = "https://raw.example.org/meta-rules-dat/sing/geo/geosite/" + code + ".srs";
        config["route"]["rule_set"].push_back(
            {{"tag", tag}, {"type", "remote"}, {"format", "binary"}, {"url", url.toStdString()}});
        // The rule's name is the code followed by "[geosite]". It occurs in the configuration and
        // not in the core's error, so finding it in the alert proves that the two were joined by
        // tag.
        config["route"]["rules"].push_back(
            {{"rule_set", {tag}}, {"outbound", "direct_out"}, {"name", (code + "[geosite]").toStdString()}});
        failures << "initial rule-set: geosite:" + code + ": Get \"" + url +
                        "\": dial tcp: lookup raw.example.org on 127.0.0.53:53: no such host";
    }
    // The explanation gets this file by its path, so it has to be on disk before the first pass of
    // the loop.
    profileDir.writeFile("service_core.json", QByteArray::fromStdString(config.dump()));
    const QString coreError = "start service: start rule-set: " + failures.join(" | ");

    for (const AppLocale locale : {AppLocale::en, AppLocale::ar}) {
        const QString tag = languageTag(locale);
        SCOPED_TRACE(tag.toStdString());
        // The language must have changed completely before the error is explained, because the
        // explanation is put into words at that point.
        test::run(LocaleSettings::instance().setLocale(locale));
        const std::optional<QString> text =
            CoreRuleSetCheck::explainStartError(coreError, profileDir.file("service_core.json"));
        ASSERT_TRUE(text);
        // The handler receives the explained text, not the core's own message, so the alert shows
        // the summary.
        auto done = startVoid(CommonDialog::handleStartError(ctx(), *text));
        ASSERT_TRUE(test::waitUntil([&] { return done.done() && topDialog() != nullptr; }));
        settle();
        // The alert begins with the version and platform line, so the line at index 1, compared
        // below, is the first one of the explanation. It is compared with the opening of the
        // current translation, which lets one check serve both languages.
        const QString shown = message();
        // For "cn" the message must contain "geosite:cn (cn[geosite])": the set, then the rule
        // that uses it.
        for (const QString& code : codes) {
            EXPECT_TRUE(shown.contains("geosite:" + code + " (" + code + "[geosite])")) << code.toStdString();
            EXPECT_EQ(shown.count("geosite:" + code + ".srs"), 0) << "the address is said once, not twice";
        }
        EXPECT_LT(DialogUtils::alertText(*text, true).size(), 1024) << "nothing is cut off";
        // The way out is on the first lines, and the buttons are inside the window.
        EXPECT_TRUE(
            shown.section('\n', 1, 1)
                .startsWith(
                    LocaleSettings::instance().translations()->meta.ruleSetsDownloadFailed({.p = ""}).left(
                        8)));
        // The button's corner is mapped into the window's coordinates so that the two rectangles
        // can be compared. The button has to lie inside entirely, and a long message could
        // otherwise push it out below.
        const QRect window = navigator->window()->rect();
        for (const char* name : {"okButton", "copyButton", "faqButton"}) {
            auto* button = inTop<QPushButton>(name);
            ASSERT_NE(button, nullptr) << name;
            const QRect box(button->mapTo(navigator->window(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(button->isVisible() && window.contains(box)) << name;
        }
        for (const char* theme : {"light", "dark"}) {
            Themes::instance().setTheme(theme, true);
            settle();
            // The whole window is grabbed rather than the dialog alone, so the picture shows
            // whether the dialog fits.
            EXPECT_FALSE(test::saveScreenshot(navigator->window(),
                                              QStringLiteral("start_error_rule_sets_%1_%2").arg(tag, theme))
                             .isEmpty());
        }
        // Both passes start from the light theme.
        Themes::instance().setTheme("light", true);
        // The alert must be gone before the next language starts. Otherwise the wait for a dialog
        // would be met at once by this one, and its text would be checked against the wrong
        // language.
        click("okButton");
        ASSERT_TRUE(test::waitUntil([&] { return topDialog() == nullptr; }));
    }
    // The locale is shared by the whole process, and other tests here compare English text.
    test::run(LocaleSettings::instance().setLocale(AppLocale::en));
}
