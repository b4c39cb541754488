// The links of the program's schemes: which action each one takes, what the add screen is opened
// with, when an ISP is bound, and the forms that are refused.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include "foundation/path_utils.h"
#include "foundation/uri.h"
#include "online/notice_manager.h"
#include "screens/frame/biz.h"
#include "screens/profiles/profiles_routes.h"
#include "screens/profiles/scheme_handler.h"
#include "stores/isp_config.h"
#include "stores/remote_config.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_control_fixture.h"
#include "support/http_stub_server.h"
#include "support/screen_harness.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/lasy_rendering_state.h"
#include "ui/navigator.h"
#include "ui/route_registry.h"
#include "ui/ui_routes.h"

namespace {

// Feeds links to SchemeHandler::handle over a real navigator and checks the message it returns,
// the callbacks it made and the routes it left open. This page plays both the root page and the
// add screen; carrying args is what makes it the add screen. The fixture swaps the ISP fetch and
// the ISP binding for recorders that the tests read afterwards. A link that opens a screen or
// dialog must be started as a task, then answered by closing what it opened, and only then run to
// its end, because the handler waits for that answer.
class SchemeTestPage : public LasyRenderingState {
public:
    // The add screen counts itself as open for its whole life, as the real one does.
    explicit SchemeTestPage(std::optional<AddProfileByLinkArgs> args = {}) : args(std::move(args)) {}
    std::optional<AddProfileByLinkArgs> args;

protected:
    void setupUi() override {}
    void initState() override
    {
        if (args)
            ProfilesRoutes::openAddProfileScreenCount += 1;
    }
    void dispose() override
    {
        if (args)
            ProfilesRoutes::openAddProfileScreenCount -= 1;
    }
    void render() override {}
};

// These live outside the fixture because the ISP source is installed as a plain function pointer,
// which has no room for captured state. SetUp resets both, or one test's requests and answer would
// reach the next.
QStringList schemeTestIspRequests;
ReturnResult<RemoteISPConfig> schemeTestIspAnswer;

// The id is taken by value because this is a coroutine: a reference parameter could outlive the
// string it refers to.
QCoro::Task<ReturnResult<RemoteISPConfig>> schemeTestIspSource(QString ispId)
{
    // Recorded before the answer is looked at, so a fetch that fails counts as a request too.
    schemeTestIspRequests << ispId;
    // A copy: returning the global itself would move it out.
    const ReturnResult<RemoteISPConfig> answer = schemeTestIspAnswer;
    co_return answer;
}

// A free coroutine, so that the lambda which records the address can stay an ordinary function.
// Its captures are then used up before the task is returned and need not live as long as the task.
QCoro::Task<SchemeHandler::Result> schemeTestRestored()
{
    co_return std::nullopt;
}

class SchemeHandlerTest : public test::CoreControlFixture {
protected:
    void SetUp() override
    {
        // A fatal assertion in the base SetUp only returns from that function, so the failure has
        // to be asked for here before building on a half-made fixture.
        CoreControlFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The reset comes before the replacements further down are installed, so that it cannot
        // undo them.
        SchemeHandler::resetForTest();
        schemeTestIspRequests.clear();
        schemeTestIspAnswer = {};
        Biz::attachFrame({.showMainWindow = [this] { ++windowShown; }});
        SchemeHandler::setIspConfigSourceForTest(&schemeTestIspSource);
        // Records the id instead of binding, so the tests can see whether and when a bind happens
        // without changing the stored ISP. BindingAnIspPointsItsNoticeSourceAtIt takes this out
        // again to run the real binding.
        SchemeHandler::setBindIspForTest([this](const RemoteISPConfig& config) { bound << config.pid; });
        routes.add(ProfilesRoutes::addProfileByLinkOrContentScreen,
                   [](const AddProfileByLinkArgs& args) { return new SchemeTestPage(args); });
        // Made without args, so it does not count as an open add screen; otherwise the count would
        // start at one.
        root = new SchemeTestPage;
        navigator = harness.open(root);

        // One profile is already stored. Its address differs from those in the install table, so
        // just the stored-source test meets it, and that test also relies on this being the single
        // item.
        auto stored = std::make_shared<ServerConfigGroupItem>();
        stored->groupid = QStringLiteral("p1");
        stored->remark = QStringLiteral("one");
        stored->urlOrPath = QStringLiteral("https://sub.example/stored");
        ServerManager::getConfig().items.append(stored);
    }

    // Undoes SetUp from the top down: the pages close while the handler and the core fixture below
    // them are still there.
    void TearDown() override
    {
        harness.close();
        SchemeHandler::resetForTest();
        CoreControlFixture::TearDown();
    }

    // For links that finish without a user's step. A link that opens the add screen would wait
    // here for a pop that nobody makes; those go through handleWithScreen.
    SchemeHandler::Result handle(const QString& link)
    {
        return test::run(SchemeHandler::handle(PageContext(root), link));
    }

    // Starts the link, lets the add screen open, closes it with `popped` and answers the link's result.
    // `seen` receives the screen's arguments; none when no screen opened.
    SchemeHandler::Result handleWithScreen(const QString& link, std::optional<QVariant> popped,
                                           std::optional<AddProfileByLinkArgs>* seen)
    {
        // The task is held rather than run, since it cannot finish until the screen it opens is
        // popped. Draining the posted events gives that screen the chance to appear.
        auto task = SchemeHandler::handle(PageContext(root), link);
        test::drainPostedEvents();
        // The root is a SchemeTestPage as well and is the current page when nothing opened, hence
        // the comparison with root; without it the root itself would be popped. A qobject_cast is
        // no option because the class has no Q_OBJECT.
        auto* screen = dynamic_cast<SchemeTestPage*>(navigator->currentPage());
        if (screen && screen != root) {
            *seen = screen->args;
            // The arguments are copied out first, as the page may be gone after the pop. An empty
            // `popped` closes the screen without a value, as a user leaving it does.
            navigator->pop(popped);
        } else {
            *seen = std::nullopt;
        }
        return test::run(std::move(task));
    }

    // Gives the empty result a visible word, so that a table row can tell "no message" from a
    // message with empty text.
    static std::string text(const SchemeHandler::Result& r)
    {
        return r ? r->message.toStdString() : std::string("(none)");
    }

    test::ScreenHarness harness;
    // Bound to a member of harness, so harness has to stay declared above it: members are
    // initialised in declaration order.
    RouteRegistry& routes = harness.routes;
    Navigator* navigator = nullptr;
    SchemeTestPage* root = nullptr;
    int windowShown = 0;
    QStringList bound;
};

TEST_F(SchemeHandlerTest, DispatchesEachActionAndRefusesTheOtherForms)
{
    QStringList calls;
    // Builds a callback that writes its name and both arguments as one line, for example "connect
    // scheme bg". The inner lambda keeps just the pointer to the name, which is fine for the
    // string literals passed in.
    const auto entry = [&calls](const char* name) {
        return [&calls, name](const QString& source, bool background) {
            calls << QStringLiteral("%1 %2 %3").arg(QLatin1String(name), source, background ? "bg" : "fg");
        };
    };
    Biz::attachHome(
        {.connect = entry("connect"), .disconnect = entry("disconnect"), .reconnect = entry("reconnect")});

    struct Case {
        const char* link;
        const char* result;
        const char* call;
    };
    // Only the exact word "true" means background: "1" and "TRUE" both end as "fg", while the
    // scheme itself matches in capitals too. The clash and sing-box rows swap the actions: clash
    // takes install-config and sing-box takes import-remote-profile, as the install test shows, so
    // the crossed forms are refused as unsupported schemes.
    const Case cases[] = {
        {"zelvin://connect?background=true", "(none)", "connect scheme bg"},
        {"zelvin://connect?background=1", "(none)", "connect scheme fg"},
        {"zelvin://connect?background=TRUE", "(none)", "connect scheme fg"},
        {"ZELVIN://disconnect", "(none)", "disconnect scheme fg"},
        {"zelvin://reconnect?background=true&x=1", "(none)", "reconnect scheme bg"},
        {"zelvin://tvos", "unsupport scheme: zelvin", ""},
        {"zelvin://update", "unsupport action: update", ""},
        {"zelvin://sync-download/?ips=192.168.1.7&port=4000&filename=b.zip&token=t",
         "This is a local network sync link, which this program does not act on. Send or receive the backup "
         "from the sync screen instead.",
         ""},
        {"zelvin://sync-upload/?ips=192.168.1.7&port=4000&token=t",
         "This is a local network sync link, which this program does not act on. Send or receive the backup "
         "from the sync screen instead.",
         ""},
        {"clash://connect", "unsupport scheme: clash", ""},
        {"sing-box://install-config?url=https://a.example", "unsupport scheme: sing-box", ""},
        {"clash://import-remote-profile?url=https://a.example", "unsupport scheme: clash", ""},
        {"https://sub.example/s", "unsupport scheme: https", ""},
        {"zelvin://[::1", "parse url failed: zelvin://[::1", ""},
        {"just words", "parse url failed: just words", ""},
    };
    for (const Case& c : cases) {
        // Emptied for each row, so that a row expecting no call cannot fail or pass on what an
        // earlier row left.
        calls.clear();
        EXPECT_EQ(text(handle(QString::fromLatin1(c.link))), std::string(c.result)) << c.link;
        // An empty `call` text stands for an empty list: the row then requires that no entry was
        // called at all.
        EXPECT_EQ(calls, *c.call ? QStringList{QString::fromLatin1(c.call)} : QStringList{}) << c.link;
    }
    EXPECT_EQ(windowShown, 0) << "only the install and restore actions bring the window up";

    // Before the home screen has registered its entries a link does nothing and answers none.
    Biz::resetForTest();
    EXPECT_EQ(text(handle(QStringLiteral("zelvin://connect?background=true"))), std::string("(none)"));
}

TEST_F(SchemeHandlerTest, InstallLinksOpenTheAddScreenWithWhatTheyCarry)
{
    struct Case {
        const char* link;
        // What the screen closes with: a value, or nothing when the user leaves it. In rows where
        // `opens` is false neither this nor the expected url, name and switch is used.
        std::optional<QVariant> popped;
        const char* result;
        bool opens;
        const char* url;
        std::optional<QString> name;
        std::optional<bool> xhwid;
    };
    const Case cases[] = {
        {"zelvin://install-config?url=https%3A%2F%2Fsub.example%2Fa&name=Work", QVariant(true), "(none)",
         true, "https://sub.example/a", QStringLiteral("Work"), std::nullopt},
        // The fragment names the profile only when the query has no name at all.
        {"clash://install-config?url=https://sub.example/b#My%20Sub", QVariant(true), "(none)", true,
         "https://sub.example/b", QStringLiteral("My Sub"), std::nullopt},
        {"clash://install-config?url=https://sub.example/b&name=#My%20Sub", QVariant(true), "(none)", true,
         "https://sub.example/b", QStringLiteral(""), std::nullopt},
        {"sing-box://import-remote-profile?url=https://sub.example/c", QVariant(true), "(none)", true,
         "https://sub.example/c", std::nullopt, std::nullopt},
        // Decoded once by the parser; once more only while it is still an encoded link.
        {"zelvin://install-config?url=https%253A%252F%252Fsub.example%252Fd", QVariant(true), "(none)", true,
         "https://sub.example/d", std::nullopt, std::nullopt},
        {"zelvin://install-config?url=https%3A%2F%2Fsub.example%2Fe%3Ftoken%3Da%252Bb", QVariant(true),
         "(none)", true, "https://sub.example/e?token=a%2Bb", std::nullopt, std::nullopt},
        // The first of the three keys that is present decides; an unknown word leaves the switch off.
        {"zelvin://install-config?url=https://sub.example/f&x-hwid=no&hwid=1", QVariant(true), "(none)", true,
         "https://sub.example/f", std::nullopt, false},
        {"zelvin://install-config?url=https://sub.example/f&xhwid=yes&hwid=0", QVariant(true), "(none)", true,
         "https://sub.example/f", std::nullopt, true},
        {"zelvin://install-config?url=https://sub.example/f&hwid=1", QVariant(true), "(none)", true,
         "https://sub.example/f", std::nullopt, true},
        {"zelvin://install-config?url=https://sub.example/f&x-hwid=maybe&hwid=1", QVariant(true), "(none)",
         true, "https://sub.example/f", std::nullopt, std::nullopt},
        // Leaving the screen, or a screen that pops something else, is no add.
        {"zelvin://install-config?url=https://sub.example/g", std::nullopt,
         "addprofile failed or canceled by user", true, "https://sub.example/g", std::nullopt, std::nullopt},
        {"zelvin://install-config?url=https://sub.example/g", QVariant(QStringLiteral("true")),
         "addprofile failed or canceled by user", true, "https://sub.example/g", std::nullopt, std::nullopt},
        {"zelvin://install-config?name=x", std::nullopt, "url empty", false, "", std::nullopt, std::nullopt},
        {"zelvin://install-config?url=", std::nullopt, "url empty", false, "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<AddProfileByLinkArgs> seen;
        const int shownBefore = windowShown;
        EXPECT_EQ(text(handleWithScreen(QString::fromLatin1(c.link), c.popped, &seen)), std::string(c.result))
            << c.link;
        // The counter runs on across the rows, so it is compared with its value before the link.
        // The window comes up once even for the rows refused with "url empty".
        EXPECT_EQ(windowShown, shownBefore + 1) << c.link;
        ASSERT_EQ(seen.has_value(), c.opens) << c.link;
        // A refused link has no arguments to compare, and reading `seen` would be undefined.
        if (!seen)
            continue;
        EXPECT_EQ(seen->url, QString::fromLatin1(c.url)) << c.link;
        EXPECT_EQ(seen->name, c.name) << c.link;
        EXPECT_EQ(seen->xhwid, c.xhwid) << c.link;
        // The link only fills the screen in; adding is left to whoever is looking at it.
        EXPECT_FALSE(seen->autoAdd) << c.link;
        EXPECT_FALSE(seen->ispId.has_value()) << c.link;
    }
    // Back at zero means that the screens opened by the table were all disposed of, not merely
    // covered by the next one.
    EXPECT_EQ(ProfilesRoutes::openAddProfileScreenCount, 0);
}

TEST_F(SchemeHandlerTest, AStoredSourceIsSaidAndItsListOpened)
{
    // Registered here and not in SetUp, because this is the one test in which the handler goes on
    // to the profile list.
    routes.add(ProfilesRoutes::myProfilesScreen, [] { return new SchemeTestPage; });
    // Held as a task because the handler waits at the alert until OK is clicked below.
    auto task = SchemeHandler::handle(
        PageContext(root), QStringLiteral("zelvin://install-config?url=https%3A%2F%2Fsub.example%2Fstored"));
    ASSERT_TRUE(test::waitUntil([&] { return harness.topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    QStringList said;
    for (QLabel* label : harness.topDialog(UiRoutes::showAlertDialog)->findChildren<QLabel*>())
        said << label->text();
    // The text ends with "one", the remark of the profile stored in SetUp, so the user learns
    // which entry already has this address.
    EXPECT_TRUE(said.join('\n').contains(
        QStringLiteral("The Profile already exists, please do not add it repeatedly\none")))
        << said.join('\n').toStdString();
    EXPECT_EQ(ProfilesRoutes::openAddProfileScreenCount, 0) << "no second add screen";
    harness.grabBoth(QStringLiteral("scheme_handler_stored_source"));
    test::click(harness.topDialog(UiRoutes::showAlertDialog)->findChild<QPushButton*>("okButton"));
    EXPECT_EQ(text(test::run(std::move(task))), std::string("(none)"));
    EXPECT_EQ(harness.topName(), ProfilesRoutes::myProfilesScreen.name);
    EXPECT_EQ(ServerManager::getConfig().items.size(), 1);
}

TEST_F(SchemeHandlerTest, ASecondAddRequestIsRefusedWhileTheScreenIsOpen)
{
    auto first = SchemeHandler::handle(PageContext(root),
                                       QStringLiteral("zelvin://install-config?url=https://a.example/1"));
    test::drainPostedEvents();
    // Fatal, because without the first screen open the second link would not meet the case under
    // test.
    ASSERT_EQ(ProfilesRoutes::openAddProfileScreenCount, 1);
    // Another scheme and another address, so the refusal rests on a screen being open and not on
    // the same link coming twice.
    EXPECT_EQ(text(handle(QStringLiteral("clash://install-config?url=https://a.example/2"))),
              std::string("addprofile request already exists"));
    // The root and the first add screen; the refused link pushed nothing.
    EXPECT_EQ(navigator->routeCount(), 2);
    // The first request must still end normally, which shows that the refusal did not disturb it.
    navigator->pop(QVariant(true));
    EXPECT_EQ(text(test::run(std::move(first))), std::string("(none)"));
}

TEST_F(SchemeHandlerTest, AnIspIsBoundOnlyAfterItsProfileWasAdded)
{
    const QString link =
        QStringLiteral("zelvin://install-config?url=https://isp.example/s&isp-id=acme&isp-user=bob");
    RemoteISPConfig fetched;
    fetched.pid = QStringLiteral("acme");
    schemeTestIspAnswer = ReturnResult<RemoteISPConfig>::success(fetched);

    // The user's leaving and the user's adding are played under both values of the flag, to show
    // that the flag does not move the bind ahead of the add.
    for (const bool needConnect : {false, true}) {
        RemoteConfigManager::getConfig().isp_bind_need_connect = needConnect;
        bound.clear();
        std::optional<AddProfileByLinkArgs> seen;
        EXPECT_EQ(text(handleWithScreen(link, std::nullopt, &seen)),
                  std::string("addprofile failed or canceled by user"));
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->ispId, QStringLiteral("acme"));
        EXPECT_EQ(seen->ispUser, QStringLiteral("bob"));
        EXPECT_TRUE(bound.isEmpty()) << "a left screen binds nothing, whatever the remote flag says";

        EXPECT_EQ(text(handleWithScreen(link, QVariant(true), &seen)), std::string("(none)"));
        EXPECT_EQ(bound, QStringList{QStringLiteral("acme")});
    }
    // Two flag values with two links each make four fetches. The ISP is asked for before the
    // screen opens, since its id is among the screen's arguments, so a link the user then abandons
    // costs a fetch too.
    EXPECT_EQ(schemeTestIspRequests.size(), 4);

    // A failed fetch, or one without an id, adds the profile without an ISP.
    schemeTestIspRequests.clear();
    bound.clear();
    schemeTestIspAnswer = ReturnResult<RemoteISPConfig>::failure(QStringLiteral("http exception: timeout"));
    std::optional<AddProfileByLinkArgs> seen;
    EXPECT_EQ(text(handleWithScreen(link, QVariant(true), &seen)), std::string("(none)"));
    ASSERT_TRUE(seen);
    EXPECT_FALSE(seen->ispId.has_value());
    EXPECT_TRUE(bound.isEmpty());

    // While an ISP is bound, and on the other schemes, the id is not even asked for.
    schemeTestIspRequests.clear();
    // Run while no ISP is bound yet; after the bind below, its missing request could not be put
    // down to the scheme.
    EXPECT_EQ(
        text(handleWithScreen(QStringLiteral("clash://install-config?url=https://isp.example/t&isp-id=acme"),
                              QVariant(true), &seen)),
        std::string("(none)"));
    RemoteISPConfig current;
    current.pid = QStringLiteral("other");
    RemoteISPConfigManager::setConfigForTest(current);
    // The failure left over from the step above is replaced by a success, so the missing id can
    // only come from the ISP already bound.
    schemeTestIspAnswer = ReturnResult<RemoteISPConfig>::success(fetched);
    EXPECT_EQ(text(handleWithScreen(link, QVariant(true), &seen)), std::string("(none)"));
    ASSERT_TRUE(seen);
    EXPECT_FALSE(seen->ispId.has_value());
    // Covers both links above, as the list was last cleared before the first of them.
    EXPECT_TRUE(schemeTestIspRequests.isEmpty());
    EXPECT_TRUE(bound.isEmpty());
}

TEST_F(SchemeHandlerTest, BindingAnIspPointsItsNoticeSourceAtIt)
{
    // Removes the fixture's recorder so that the real binding runs and its effect on the stores
    // can be seen.
    SchemeHandler::setBindIspForTest({});
    RemoteISPConfig fetched;
    fetched.pid = QStringLiteral("acme");
    fetched.name = QStringLiteral("Acme");
    fetched.notice = QStringLiteral("https://isp.example/notice.json");
    schemeTestIspAnswer = ReturnResult<RemoteISPConfig>::success(fetched);
    std::optional<AddProfileByLinkArgs> seen;
    EXPECT_EQ(
        text(handleWithScreen(QStringLiteral("zelvin://install-config?url=https://isp.example/s&isp-id=acme"),
                              QVariant(true), &seen)),
        std::string("(none)"));
    // Waited for rather than read at once, because the notice source may follow later than the
    // link's own result.
    ASSERT_TRUE(
        test::waitUntil([] { return NoticeManager::ispSource().url == "https://isp.example/notice.json"; }));
    EXPECT_EQ(RemoteISPConfigManager::getConfig().pid, QStringLiteral("acme"));
    EXPECT_EQ(NoticeManager::ispSource().ispName, QStringLiteral("Acme"));
}

TEST_F(SchemeHandlerTest, RestoreLinksHandTheDecodedAddressOn)
{
    QStringList asked;
    // Has to come before the replacement is installed, since it is the real restore that refuses
    // an ftp address.
    EXPECT_EQ(text(handle(QStringLiteral("zelvin://restore-backup?url=ftp://b.example/x.zip"))),
              std::string("invalid URL: ftp://b.example/x.zip"));
    SchemeHandler::setRestoreBackupFromUrlForTest([&asked](PageContext, QString url) {
        asked << url;
        return schemeTestRestored();
    });
    EXPECT_EQ(text(handle(QStringLiteral("zelvin://restore-backup"))),
              std::string("decode query param url failed"));
    EXPECT_EQ(text(handle(QStringLiteral("zelvin://restore-backup?url="))),
              std::string("decode query param url failed"));
    // The address is encoded twice: the first decoding leaves "https%3A%2F%2Fb.example%2Fy.zip"
    // and the second the plain address that `asked` must hold.
    EXPECT_EQ(
        text(handle(QStringLiteral("zelvin://restore-backup?url=https%253A%252F%252Fb.example%252Fy.zip"))),
        std::string("(none)"));
    // Exactly one entry: the links with a missing or empty url were refused before reaching the
    // restore.
    EXPECT_EQ(asked, QStringList{QStringLiteral("https://b.example/y.zip")});
    // The address is as good as the one before; the empty PageContext is what differs, standing
    // for a page that has gone away.
    EXPECT_EQ(text(test::run(SchemeHandler::handle(
                  PageContext(), QStringLiteral("zelvin://restore-backup?url=https://b.example/z.zip")))),
              std::string("page unmounted"));
}

TEST_F(SchemeHandlerTest, ARestoreLinkNamesItsHostAndRestoresTheStoresOnlyAfterYes)
{
    // An archive of a store that holds a profile the current one lacks.
    auto extra = std::make_shared<ServerConfigGroupItem>();
    extra->groupid = QStringLiteral("p2");
    extra->remark = QStringLiteral("from the archive");
    ServerManager::getConfig().items.append(extra);
    test::run(SettingManager::save());
    const QString archive = path() + QStringLiteral("/made.zip");
    // The backup answers with an error or nothing, so an empty optional is the success.
    ASSERT_FALSE(test::run(ServerManager::backupToZip({}, archive)).has_value());
    QFile made(archive);
    ASSERT_TRUE(made.open(QIODevice::ReadOnly));
    const QByteArray bytes = made.readAll();
    // The profile is taken out of the current store and that state is saved, so that finding "p2"
    // at the end can only be the work of the restore.
    ServerManager::getConfig().items.removeAll(extra);
    test::run(ServerManager::saveServerConfig());

    test::HttpStubServer stub([bytes](const test::StubRequest&) {
        test::StubResponse r;
        r.body = bytes;
        return r;
    });
    ASSERT_TRUE(stub.listen());
    // The inner address has its own colon and slashes and a port known only at run time, so it is
    // encoded to pass as a single query value.
    const QString link =
        QStringLiteral("zelvin://restore-backup?url=") +
        Uri::encodeQueryComponent(QStringLiteral("http://127.0.0.1:%1/b.zip").arg(stub.port()));
    // Answers an empty text while something other than the confirm dialog is on top, which lets
    // waitUntil poll it until the dialog appears.
    const auto confirmText = [this] {
        const Route* top = navigator->topRoute();
        QStringList texts;
        if (top && top->name == UiRoutes::showConfirmDialog)
            for (QLabel* label : top->widget->findChildren<QLabel*>())
                texts << label->text();
        return texts.join('\n');
    };
    // The assertion leaves only this lambda, not the test, but it does keep the click from going
    // through a null button.
    const auto press = [this](const char* name) {
        auto* button = navigator->topRoute()->widget->findChild<QPushButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    };

    // No: nothing is fetched.
    auto declined = SchemeHandler::handle(PageContext(root), link);
    ASSERT_TRUE(test::waitUntil([&] { return !confirmText().isEmpty(); }));
    EXPECT_TRUE(confirmText().contains(QStringLiteral("127.0.0.1"))) << confirmText().toStdString();
    press("cancelButton");
    EXPECT_EQ(text(test::run(std::move(declined))), std::string("(none)"));
    // The question comes before the download: declining leaves the server without a single
    // request, and is no error either.
    EXPECT_TRUE(stub.requests().isEmpty());

    // Yes: downloaded, checked, restored, and the download removed.
    auto accepted = SchemeHandler::handle(PageContext(root), link);
    ASSERT_TRUE(test::waitUntil([&] { return !confirmText().isEmpty(); }));
    press("okButton");
    // The download, the check and the restore all lie between OK and this alert, hence a longer
    // limit than the other waits use.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const Route* top = navigator->topRoute();
            return top && top->name == UiRoutes::showAlertDialog;
        },
        20000));
    QStringList alert;
    for (QLabel* label : navigator->topRoute()->widget->findChildren<QLabel*>())
        alert << label->text();
    EXPECT_TRUE(alert.join('\n').contains(QStringLiteral("Import Success")))
        << alert.join('\n').toStdString();
    press("okButton");
    EXPECT_EQ(text(test::run(std::move(accepted))), std::string("(none)"));
    // One request over both runs, as the declined one made none.
    EXPECT_EQ(stub.requests().size(), 1);
    EXPECT_TRUE(ServerManager::getByGroupId(QStringLiteral("p2")));
    EXPECT_TRUE(QDir(PathUtils::cacheDir()).entryList({QStringLiteral("*.zip")}, QDir::Files).isEmpty());
    stub.close();
}

}  // namespace
