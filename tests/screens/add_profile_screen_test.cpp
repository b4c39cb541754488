// The add-by-link form as a user fills it, against a subscription stand-in on the loopback: the
// remark taken from the link or the page title, the checks before an add, the texts of failures, and
// the new profile in the store.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>

#include "foundation/app_flags.h"
#include "i18n/locale_settings.h"
#include "screens/profiles/add_profile_by_link_screen.h"
#include "screens/settings/code_view.h"
#include "screens/settings/settings_routes.h"
#include "settings_kit/group_item_rows.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_control_fixture.h"
#include "support/http_stub_server.h"
#include "support/screen_harness.h"
#include "support/screenshot.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/navigator.h"
#include "ui/route_registry.h"
#include "ui/text_field_ex.h"
#include "ui/ui_routes.h"

namespace {

// Two socks outbounds, so an add that succeeds reports "Added 2 servers" and stores a group with
// servers.size() == 2. Several tests assert that number, so a change to this list has to be
// carried into them.
const QByteArray kAddTestProfile = R"({"outbounds":[
  {"type":"socks","tag":"Loopback A","server":"127.0.0.1","server_port":1080},
  {"type":"socks","tag":"Loopback B","server":"127.0.0.1","server_port":1081}]})";

// Gives each test a running stub server, a store that already holds one profile and an open
// navigator. Tests steer the server by writing `title`, `titleDelayMs` and `profileDelayMs`, then
// drive the form through real widgets and key events and read the outcome from the alert and from
// ServerManager.
class AddProfileScreenTest : public test::CoreControlFixture {
protected:
    void SetUp() override
    {
        CoreControlFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so the failure has
        // to be checked here to stop before the rest is built on a broken base.
        if (HasFatalFailure())
            return;
        // The counter is shared by the whole process. Starting from 0 lets the automatic add test
        // expect exactly 1 while its form is open.
        ProfilesRoutes::openAddProfileScreenCount = 0;
        // A static setting that outlives the test which changes it. One test raises it to 500 ms,
        // so each SetUp puts the short delay back.
        AddProfileByLinkOrContentScreen::setTitleDelayMsForTest(1);
        // The handler reads the fixture's fields when a request arrives, so a test can change the
        // title or a delay between two requests without setting the handler again.
        stub.setHandler([this](const test::StubRequest& request) { return answer(request); });
        ASSERT_TRUE(stub.listen());
        // Built after listen() has succeeded, because the address needs the port the server is
        // listening on.
        base = QStringLiteral("http://127.0.0.1:%1").arg(stub.port());

        // The one profile already in the store. Its link serves the duplicate link checks and its
        // remark "one" the duplicate remark check.
        auto stored = std::make_shared<ServerConfigGroupItem>();
        stored->groupid = QStringLiteral("p1");
        stored->remark = QStringLiteral("one");
        stored->urlOrPath = base + QStringLiteral("/stored");
        ServerManager::getConfig().items.append(stored);

        // The settings routes include the code viewer, which the failed add test opens from the
        // form to show the downloaded page.
        SettingsRoutes::registerRoutes(routes);
        navigator = harness.open();
    }

    void TearDown() override
    {
        // Taken down in reverse order of SetUp: the form goes first, while the server it may still
        // be waiting on is up, and the base fixture goes last.
        harness.close();
        stub.close();
        CoreControlFixture::TearDown();
    }

    // Picks the answer from the request target alone: the root gives the title page, two prefixes
    // give failures, and every other path, such as /sub or /stored, gives the two-server profile.
    test::StubResponse answer(const test::StubRequest& request)
    {
        test::StubResponse r;
        // An exact match, so /sub does not get the title page. The title is sent with a space on
        // each side, yet a title of 31 letters is expected back as a remark of 31, so the form has
        // to trim it.
        if (request.target == "/") {
            r.headers = {{"Content-Type", "text/html"}};
            // What a plain file server answers at its root.
            r.body =
                "<html><head><title> " + title + " </title></head><body><ul><li>sub</li></ul></body></html>";
            r.delayMs = titleDelayMs;
            return r;
        }
        if (request.target.startsWith("/forbidden")) {
            r.status = 403;
            r.reason = "Forbidden";
            return r;
        }
        // Status 200 is left as the stub's own default here: the download itself goes through and
        // the add has to fail on the content.
        if (request.target.startsWith("/page")) {
            r.headers = {{"Content-Type", "text/html"}};
            r.body = "<html><body>not a profile</body></html>";
            return r;
        }
        r.body = kAddTestProfile;
        r.delayMs = profileDelayMs;
        return r;
    }

    // Puts a new form on the navigator and returns it. Each call replaces both `screen` and
    // `pushed`, so the helpers below act on the form opened last.
    AddProfileByLinkOrContentScreen* open(AddProfileByLinkArgs args = {})
    {
        screen = new AddProfileByLinkOrContentScreen(std::move(args));
        // push() returns a task that yields the value the route is popped with. It is kept so that
        // a test can run it after the pop and look at the result.
        pushed.emplace(navigator->push(screen, ProfilesRoutes::addProfileByLinkOrContentScreen.name));
        test::drainPostedEvents();
        return screen;
    }

    // Null while no alert is on top, which is what the waitUntil polls in the tests look for.
    QDialog* alert() const { return harness.topDialog(UiRoutes::showAlertDialog); }

    // Joins the text of all labels in the alert, so a test can search for a phrase without knowing
    // which label holds it. With no alert the result is an empty string, and a contains() check
    // fails instead of crashing.
    QString alertText() const
    {
        QStringList texts;
        if (QDialog* d = alert())
            for (QLabel* label : d->findChildren<QLabel*>())
                texts << label->text();
        return texts.join('\n');
    }

    // Accepting the dialog lets the form go on, and draining the events delivers what that posts.
    // The pop after a successful add may still come later, so tests wait for routeCount() to reach
    // 1.
    void closeAlert()
    {
        if (QDialog* d = alert())
            d->accept();
        test::drainPostedEvents();
    }

    // Sends key events to the focused field instead of setting its text, so the form sees an edit
    // made by a user. Existing text is not removed; callers that want another link select all of
    // it first.
    void typeLink(const QString& text)
    {
        auto* field = screen->findChild<QPlainTextEdit*>("linkField");
        field->setFocus();
        test::typeText(field, text);
    }

    QString remark() const { return screen->findChild<TextFieldEx*>("remarkField")->text(); }

    // The option row whose label reads `label`.
    GroupItemRow* optionRow(const QString& label) const
    {
        // Compares fullText() and not text(), since a label may show a wrapped or shortened form
        // of its text.
        for (auto* row : screen->findChildren<GroupItemRow*>()) {
            auto* name = row->findChild<GroupItemLabel*>(QStringLiteral("label"));
            if (name && name->fullText() == label)
                return row;
        }
        // Callers assert on the pointer before using it, so a renamed label fails the test with a
        // message.
        return nullptr;
    }

    void grabBoth(const QString& name) { harness.grabBoth(name); }

    test::HttpStubServer stub;
    QString base;
    QByteArray title = "Short Title";
    // Milliseconds the stub holds back the title page. It is separate from `profileDelayMs` so a
    // test can slow the naming of a profile or its download alone.
    int titleDelayMs = 0;
    int profileDelayMs = 0;
    test::ScreenHarness harness;
    // Refers into `harness`, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    RouteRegistry& routes = harness.routes;
    Navigator* navigator = nullptr;
    AddProfileByLinkOrContentScreen* screen = nullptr;
    // Empty until open() is called. A test that moves the task out must not use it again before
    // the next open().
    std::optional<QCoro::Task<std::optional<QVariant>>> pushed;
};

TEST_F(AddProfileScreenTest, ChecksComeInTheirOrder)
{
    const QString link = base + QStringLiteral("/new");
    const QString stored = base + QStringLiteral("/stored");
    struct Case {
        QString remark;
        QString link;
        const char* error;
    };
    // The first rows break two rules at once to show which check comes first: an empty link is
    // reported before the empty remark, and so is a link already stored. The length limit is
    // inclusive: eight flags are 8 * 4 = 32 units and pass, and one more letter makes 33 and
    // fails. "One" passes beside the stored "one", so remarks are compared with case.
    const Case cases[] = {
        {QString(), QString(), "Profile Link can not be empty"},
        {QString(), stored, "The Profile already exists, please do not add it repeatedly"},
        {QString(), link, "Remarks can not be empty"},
        {QString(32, QLatin1Char('r')), link, nullptr},
        {QString(33, QLatin1Char('r')), link, "Remarks up to 32 characters"},
        // UTF-16 units: a flag is four of them.
        {QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA").repeated(8), link, nullptr},
        {QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA").repeated(8) + QLatin1Char('x'), link,
         "Remarks up to 32 characters"},
        {QStringLiteral("one"), link, "Remark already exists, please use another name"},
        {QStringLiteral("One"), link, nullptr},
    };
    for (const Case& c : cases) {
        const auto error =
            AddProfileByLinkOrContentScreen::validAddSubscription(PageContext(), c.remark, c.link);
        // No error counts as an empty string, so rows with a null `error` expect the check to
        // pass.
        EXPECT_EQ(error ? error->message.toStdString() : std::string(), c.error ? c.error : "")
            << c.remark.toStdString() << " / " << c.link.toStdString();
    }
}

TEST_F(AddProfileScreenTest, ErrorTextsPointAtTheLikelyFix)
{
    struct Case {
        const char* error;
        const char* startsWith;
    };
    // The order of the rules shows in the second row: a text with both HandshakeException and 401
    // gets the user agent hint, so the status code is looked at before the handshake. The format
    // hint needs FormatException at the very start; behind "download profile failed: " the text
    // stays as it is.
    const Case cases[] = {
        {"download profile failed: http statusCode: 403",
         "Add failed: download profile failed: http statusCode: "
         "403, please try to modify the [UserAgent]"},
        {"download profile failed: HandshakeException: 401",
         "Add failed: download profile failed: "
         "HandshakeException: 401, please try to modify"},
        {"download profile failed: HandshakeException: bad certificate",
         "Add failed: download profile failed: HandshakeException: bad certificate, please tun on the proxy"},
        {"download profile failed: http exception: timeout",
         "download profile failed: http exception: timeout"},
        {"FormatException: unexpected character",
         "The format is wrong, please correct it and add it "
         "again:FormatException: unexpected character"},
        {"download profile failed: FormatException: x", "download profile failed: FormatException: x"},
        {"no servers", "no servers"},
    };
    for (const Case& c : cases) {
        const QString shown =
            AddProfileByLinkOrContentScreen::errorTextFor(PageContext(), QString::fromLatin1(c.error));
        // Compares only the beginning, so the hints may go on after the part given in the table.
        EXPECT_TRUE(shown.startsWith(QString::fromLatin1(c.startsWith)))
            << c.error << " -> " << shown.toStdString();
    }
}

TEST_F(AddProfileScreenTest, TheLinkItselfNamesTheProfileBeforeAnyRequest)
{
    struct Case {
        const char* text;
        bool web;
        const char* candidate;
        const char* host;
    };
    // An empty `remarks` falls through to `name`, and a filled one wins over it. Install links are
    // unwrapped first: `%23Clash%2520Sub` decodes once to `#Clash%20Sub` inside the inner link,
    // and its fragment decodes again to "Clash Sub". The host comes back in lower case and stays
    // empty for whatever is not a web link.
    const Case cases[] = {
        {"https://sub.example/s#My%20Sub", true, "My Sub", "sub.example"},
        {"https://sub.example/s?remarks=&name=Work", true, "Work", "sub.example"},
        {"https://sub.example/s?remarks=Home&name=Work", true, "Home", "sub.example"},
        {"https://Sub.Example/s", true, "", "sub.example"},
        {"zelvin://install-config?url=https%3A%2F%2Fa.example%2Fs%3Fremarks%3DInner", true, "Inner",
         "a.example"},
        {"clash://install-config?url=https%3A%2F%2Fb.example%2Fc%23Clash%2520Sub", true, "Clash Sub",
         "b.example"},
        {"vmess://eyJhZGQiOiIxMjcuMC4wLjEifQ==", false, "", ""},
        // A pasted server link carries its own name; a batch of links names none of them.
        {"vless://uuid@127.0.0.1:443?security=tls#Tokyo%2001", false, "Tokyo 01", ""},
        {"ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.1:8388#Home", false, "Home", ""},
        {"ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.1:8388#A\nss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.1:8389#B", false,
         "", ""},
        {"{\"outbounds\": []}", false, "", ""},
        {"ftp://files.example/a", false, "", ""},
    };
    for (const Case& c : cases) {
        const auto found = AddProfileByLinkOrContentScreen::remarkFromLink(QString::fromUtf8(c.text));
        EXPECT_EQ(found.webLink, c.web) << c.text;
        EXPECT_EQ(found.candidate.toStdString(), c.candidate) << c.text;
        EXPECT_EQ(found.host.toStdString(), c.host) << c.text;
    }
    // remarkFromLink() works on the text alone, so the stub must not have been asked for anything.
    EXPECT_EQ(stub.requests().size(), 0);
}

TEST_F(AddProfileScreenTest, ThePageTitleNamesTheProfileOnlyWhenShortAndNeverLate)
{
    struct Case {
        QByteArray title;
        QString remark;
    };
    // The title must have fewer than 32 characters: 31 are taken as the remark, 32 fall back to
    // the link's host. An empty title and the listing titles of plain file servers fall back to
    // the host too, however short they are.
    const Case cases[] = {
        {QByteArray(31, 't'), QString(31, QLatin1Char('t'))},
        {QByteArray(32, 't'), QStringLiteral("127.0.0.1")},
        {QByteArray(), QStringLiteral("127.0.0.1")},
        {"Directory listing for /", QStringLiteral("127.0.0.1")},
        {"Index of /", QStringLiteral("127.0.0.1")},
    };
    for (const Case& c : cases) {
        // Set before the link is typed, because the stub puts this value into the page when the
        // form asks for it.
        title = c.title;
        open();
        typeLink(base + QStringLiteral("/sub"));
        EXPECT_TRUE(test::waitUntil([&] { return !remark().isEmpty(); })) << c.title.constData();
        EXPECT_EQ(remark(), c.remark);
        navigator->pop();
        test::drainPostedEvents();
    }

    // A remark typed while the title is on its way wins; so does a link changed meanwhile.
    title = "Slow Title";
    // Long enough to edit the form while the title is still on its way.
    titleDelayMs = 300;
    open();
    typeLink(base + QStringLiteral("/sub"));
    ASSERT_TRUE(test::waitUntil([&] { return stub.requests().last().target == "/"; }));
    auto* field = screen->findChild<QPlainTextEdit*>("linkField");
    field->selectAll();
    // This link gives neither a name nor a host, so the remark has no other source: text in that
    // field could only come from the old link's answer.
    test::typeText(field, QStringLiteral("vmess://eyJhZGQiOiIxMjcuMC4wLjEifQ=="));
    // Outlasts the 300 ms the stub holds the title back, so a late answer has had its chance to
    // arrive before the remark is checked.
    test::spin(450);
    EXPECT_EQ(remark(), QString()) << "the answer for the old link is dropped";
    // Counted before the link is typed again, so the wait below ends on a new request and not on
    // one already recorded.
    const qsizetype asked = stub.requests().size();
    field->selectAll();
    test::typeText(field, base + QStringLiteral("/sub"));
    ASSERT_TRUE(test::waitUntil([&] { return stub.requests().size() > asked; }));
    // The title request is out by now, and the remark is typed before its answer. When the answer
    // comes it must leave "Mine" alone.
    screen->findChild<TextFieldEx*>("remarkField")->setFocus();
    test::typeText(screen->findChild<TextFieldEx*>("remarkField"), QStringLiteral("Mine"));
    test::spin(450);
    EXPECT_EQ(remark(), QStringLiteral("Mine"));
}

TEST_F(AddProfileScreenTest, AnAddStoresTheProfileAndPopsTrue)
{
    open();
    // The fragment names the profile, decoded to "Fresh Sub", so the page title is not needed.
    typeLink(base + QStringLiteral("/sub?token=1#Fresh%20Sub"));
    EXPECT_TRUE(test::waitUntil([&] { return remark() == QStringLiteral("Fresh Sub"); }))
        << remark().toStdString();
    // The first argument tells whether the pick was cancelled. Three minutes is below the
    // five-minute minimum, and the stored profile is checked for 300 seconds further down.
    screen->setUpdateInterval(false, std::chrono::minutes(3));
    // The pick is passed by its string value, and this spelling is the one that maps to
    // ProxyStrategy::onlyDirect.
    screen->setProxyStrategy(QStringLiteral("onleyDirect"));
    test::drainPostedEvents();
    grabBoth(QStringLiteral("add_profile_by_link"));
    // The check mark keeps its distance from the window's edge on a right-to-left page too.
    {
        auto* save = screen->findChild<QAbstractButton*>("saveButton");
        const int window = save->window()->width();
        // Distance from the button's right edge to the window's. In a window 400 wide with that
        // edge at x = 388 it is 12, and in the mirrored layout the button's left edge must then
        // stand at x = 12.
        const int fromRight = window - save->mapTo(save->window(), QPoint(save->width(), 0)).x();
        harness.grabRightToLeft(QStringLiteral("add_profile_by_link"));
        LocaleSettings::instance().setLocale(AppLocale::ar);
        // The layout direction follows the locale only after events have run, so it is polled
        // before the mirrored position is measured.
        ASSERT_TRUE(test::waitUntil([] { return QGuiApplication::layoutDirection() == Qt::RightToLeft; }));
        test::drainPostedEvents();
        EXPECT_EQ(save->mapTo(save->window(), QPoint(0, 0)).x(), fromRight);
        EXPECT_GE(fromRight, 8) << "off the window's edge";
        // Locale and layout direction belong to the whole application. They are put back so the
        // rest of this test and the tests after it see a left-to-right page.
        LocaleSettings::instance().setLocale(AppLocale::en);
        ASSERT_TRUE(test::waitUntil([] { return QGuiApplication::layoutDirection() == Qt::LeftToRight; }));
        test::drainPostedEvents();
    }

    // The download answers late enough for the busy form to be seen on a loaded machine.
    profileDelayMs = 500;
    screen->findChild<QAbstractButton*>("saveButton")->click();
    // The click runs the start of the add directly, so the form must be busy as soon as click()
    // returns.
    EXPECT_TRUE(screen->busy());
    test::drainPostedEvents();
    // isVisibleTo() asks whether the button itself is hidden within the form, whether or not the
    // window is shown.
    EXPECT_FALSE(screen->findChild<QAbstractButton*>("saveButton")->isVisibleTo(screen));
    ASSERT_TRUE(test::waitUntil([&] { return alert() != nullptr; }, 20000));
    EXPECT_TRUE(alertText().contains(QStringLiteral("Added 2 servers"))) << alertText().toStdString();
    grabBoth(QStringLiteral("add_profile_by_link_added"));
    EXPECT_TRUE(AppFlags::serverDirty);
    closeAlert();
    // The form leaves only after the alert is closed, which takes the count from 2 to 1.
    ASSERT_TRUE(test::waitUntil([&] { return navigator->routeCount() == 1; }));
    // The route is gone, so the task can finish and hand over the value it was popped with. True
    // tells the opener that a profile was added.
    const auto popped = test::run(std::move(*pushed));
    ASSERT_TRUE(popped.has_value());
    EXPECT_EQ(*popped, QVariant(true));

    ServerConfigGroupItemPtr added;
    for (const auto& group : ServerManager::getConfig().items)
        if (group->remark == QLatin1String("Fresh Sub"))
            added = group;
    ASSERT_TRUE(added);
    // The link is stored whole, with its query and with the fragment the remark was taken from.
    EXPECT_EQ(added->urlOrPath, base + QStringLiteral("/sub?token=1#Fresh%20Sub"));
    EXPECT_EQ(added->servers.size(), 2);
    EXPECT_EQ(added->updateDuration, std::chrono::seconds(300));
    EXPECT_EQ(added->proxyStrategy, ProxyStrategy::onlyDirect);
    EXPECT_FALSE(added->groupid.isEmpty());
    // The store is written to disk some time after the add, so the file is polled instead of read
    // once.
    EXPECT_TRUE(test::waitUntil(
        [&] { return readFile(QStringLiteral("zelvin_subscribe.json")).contains("Fresh Sub"); }));
}

TEST_F(AddProfileScreenTest, AnAddRightAfterTypingWaitsForTheRemarkTheFormIsAboutToFillIn)
{
    // The user's own pace: the link is typed and added before the form has named it.
    AddProfileByLinkOrContentScreen::setTitleDelayMsForTest(500);
    title = "Page Title";
    titleDelayMs = 300;
    struct Case {
        QString path;
        QString remark;
    };
    // The first link gets its name from the page title and the second from its own fragment. Their
    // paths differ because a link already in the store is refused.
    const Case cases[] = {
        {QStringLiteral("/sub"), QStringLiteral("Page Title")},
        {QStringLiteral("/other#Named%20Here"), QStringLiteral("Named Here")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        open();
        typeLink(base + c.path);
        screen->findChild<QAbstractButton*>("saveButton")->click();
        // The remark is still missing at this point, but the add starts and waits for it instead
        // of refusing the form.
        EXPECT_TRUE(screen->busy());
        ASSERT_TRUE(test::waitUntil([&] { return alert() != nullptr; }, 20000));
        EXPECT_TRUE(alertText().contains(QStringLiteral("Added 2 servers"))) << alertText().toStdString();
        // Looks the profile up by the name the form was about to fill in, which proves the add
        // waited for it and used it.
        EXPECT_TRUE(ServerManager::hasGroupByRemark(c.remark));
        closeAlert();
        ASSERT_TRUE(test::waitUntil([&] { return navigator->routeCount() == 1; }));
    }

    // A remark the user cleared after the form named it stays a refusal.
    open();
    typeLink(base + QStringLiteral("/third#Third"));
    ASSERT_TRUE(test::waitUntil([&] { return remark() == QStringLiteral("Third"); }));
    // The link still carries "Third", but the form has already used that name once. An emptied
    // field now counts as the user's choice, so the add is refused and not filled in again.
    screen->findChild<TextFieldEx*>("remarkField")->clear();
    screen->findChild<QAbstractButton*>("saveButton")->click();
    ASSERT_TRUE(test::waitUntil([&] { return alert() != nullptr; }));
    EXPECT_TRUE(alertText().contains(QStringLiteral("Remarks can not be empty")))
        << alertText().toStdString();
    EXPECT_FALSE(ServerManager::hasGroupByRemark(QStringLiteral("Third")));
}

TEST_F(AddProfileScreenTest, ALongAgentKeepsItsStartAndTheTypedInFieldsLookLikeFields)
{
    // One long run of letters and digits offers no place to break a line, so it cannot be wrapped
    // at a space or slash and has to be cut.
    const QString ownAgent =
        QStringLiteral("ZelvinSelfBuiltAgentWithoutSpacesOrSlashes0123456789abcdefghijklmnopqrstuvwxyz");
    // Set before open(), so the form finds this agent in the settings when it is built.
    SettingManager::getConfig().user_agents = {ownAgent};
    QFont font = navigator->window()->font();
    font.setPointSize(11);  // a desktop's usual size, at which three lines overflow a row
    navigator->window()->setFont(font);
    open();
    typeLink(base + QStringLiteral("/sub#Agents"));
    test::drainPostedEvents();

    auto* agents = optionRow(QStringLiteral("UserAgent"));
    ASSERT_NE(agents, nullptr);
    auto* value = agents->findChild<GroupItemLabel*>(QStringLiteral("value"));
    ASSERT_NE(value, nullptr);
    // fullText() keeps the whole value, while text() holds the lines as they are drawn. The checks
    // below measure the drawn lines.
    ASSERT_TRUE(value->fullText().endsWith(ownAgent));
    const QStringList lines = value->text().split('\n');
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("mihomo/"))) << value->text().toStdString();
    // Adds up the height of the drawn lines: two lines with a spacing of 18 need a label at least
    // 36 high.
    EXPECT_LE(lines.size() * value->fontMetrics().lineSpacing(), value->height()) << "no line is clipped";
    for (const QString& line : lines)
        EXPECT_LE(value->fontMetrics().horizontalAdvance(line), value->contentsRect().width());
    // U+2026 is the ellipsis. It stands at the end of the last line, so the cut falls on the tail
    // and the start stays readable.
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));

    // Website and password are typed in from empty: a framed field with its hint, not a blank.
    for (const QString& label : {QStringLiteral("Website"), QStringLiteral("Decrypt Password")}) {
        SCOPED_TRACE(label.toStdString());
        auto* row = optionRow(label);
        ASSERT_NE(row, nullptr);
        auto* field = row->findChild<TextFieldEx*>(QStringLiteral("field"));
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(field->hasFrame());
        EXPECT_EQ(field->property("look").toString(), QStringLiteral("rowField"));
        EXPECT_EQ(field->placeholderText(), QStringLiteral("Optional"));
        // The field must be at least 8 pixels taller than its font, so a font 15 high needs a
        // field of 23.
        EXPECT_GE(field->height(), field->fontMetrics().height() + 8) << "room for the frame";
    }
    grabBoth(QStringLiteral("add_profile_by_link_long_user_agent"));

    auto* website = optionRow(QStringLiteral("Website"))->findChild<TextFieldEx*>(QStringLiteral("field"));
    website->setFocus();
    test::typeText(website, QStringLiteral("https://provider.example"));
    auto* password =
        optionRow(QStringLiteral("Decrypt Password"))->findChild<TextFieldEx*>(QStringLiteral("field"));
    password->setFocus();
    test::typeText(password, QStringLiteral("s3cret"));
    // The echo mode hides the password on screen only: the stored profile is checked for the typed
    // text at the end.
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    screen->findChild<QAbstractButton*>("saveButton")->click();
    ASSERT_TRUE(test::waitUntil([&] { return alert() != nullptr; }, 20000));
    EXPECT_TRUE(alertText().contains(QStringLiteral("Added 2 servers"))) << alertText().toStdString();
    closeAlert();
    ServerConfigGroupItemPtr added;
    for (const auto& group : ServerManager::getConfig().items)
        if (group->remark == QLatin1String("Agents"))
            added = group;
    ASSERT_TRUE(added);
    EXPECT_EQ(added->site, QStringLiteral("https://provider.example"));
    EXPECT_EQ(added->decryptPassword, QStringLiteral("s3cret"));
}

TEST_F(AddProfileScreenTest, AFailedAddExplainsItselfAndKeepsTheForm)
{
    open();
    typeLink(base + QStringLiteral("/forbidden#Locked"));
    // The remark is waited for first, so the add that follows fails because of the server's 403
    // and not because of a form check.
    ASSERT_TRUE(test::waitUntil([&] { return remark() == QStringLiteral("Locked"); }));
    auto* save = screen->findChild<QAbstractButton*>("saveButton");
    // The button's place in the window is recorded before the first failure, then compared after
    // each change of the form, so that a second click at the same spot hits the same button.
    const QPoint saveAt = save->mapTo(save->window(), QPoint(0, 0));
    test::click(save);
    ASSERT_TRUE(test::waitUntil([&] { return alert() != nullptr; }, 20000));
    EXPECT_TRUE(alertText().contains(QStringLiteral("please try to modify the [UserAgent]")))
        << alertText().toStdString();
    // The form is free again by the time the alert shows, so the user can correct it and retry.
    EXPECT_FALSE(screen->busy());
    test::saveScreenshot(alert(), QStringLiteral("add_profile_failed_alert"));
    closeAlert();
    EXPECT_EQ(remark(), QStringLiteral("Locked"));
    EXPECT_FALSE(AppFlags::serverDirty);

    // A page that is no profile: the downloaded text can be looked at.
    auto* field = screen->findChild<QPlainTextEdit*>("linkField");
    // Only the link is replaced. The remark "Locked" stays and passes the checks again, because
    // the failed add stored no profile under it.
    field->selectAll();
    test::typeText(field, base + QStringLiteral("/page"));
    EXPECT_EQ(save->mapTo(save->window(), QPoint(0, 0)), saveAt) << "the check mark stays where it was";
    test::click(save);
    ASSERT_TRUE(test::waitUntil([&] { return alert() != nullptr; }, 20000));
    EXPECT_TRUE(alertText().contains(QStringLiteral("an HTML page instead of a profile")))
        << alertText().toStdString();
    closeAlert();
    // The form keeps the text of a download it could not use, and the view control appears along
    // with it.
    EXPECT_FALSE(screen->remoteContent()->isEmpty());
    auto* view = screen->findChild<QAbstractButton*>("viewContentButton");
    EXPECT_TRUE(view->isVisibleTo(screen));
    EXPECT_EQ(save->mapTo(save->window(), QPoint(0, 0)), saveAt)
        << "the view control shows beside the check mark, not under the next click";
    // Two routes: the page underneath and the form, which a failed add does not close.
    EXPECT_EQ(navigator->routeCount(), 2);
    for (const auto& group : ServerManager::getConfig().items)
        EXPECT_NE(group->remark, QStringLiteral("Locked"));
    grabBoth(QStringLiteral("add_profile_by_link_failed"));

    // The downloaded page opens in the code viewer, titled as the profile.
    test::click(view);
    test::drainPostedEvents();
    // The viewer is pushed on top of the form, so its route name is now the top one.
    ASSERT_EQ(harness.topName(), SettingsRoutes::fileViewScreen.name);
    auto* code = harness.inTop<CodeView>(QString());
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(code->toPlainText().contains(QStringLiteral("not a profile")));
    grabBoth(QStringLiteral("add_profile_by_link_content"));
}

TEST_F(AddProfileScreenTest, AnAutomaticAddRunsAtOnceAndAFailedCheckShowsOnTheForm)
{
    AddProfileByLinkArgs args;
    // Spaces around the link and the name show that both are trimmed: with them left in, the link
    // would not match the stored one and the remark would not read "Named".
    args.url = QStringLiteral("  ") + base + QStringLiteral("/stored  ");
    args.name = QStringLiteral(" Named ");
    // The test never presses the save button, so the alert it waits for can only come from the add
    // the form starts itself.
    args.autoAdd = true;
    args.xhwid = true;
    open(args);
    // The counter follows open forms: 1 here, and 0 again after the pop at the end.
    EXPECT_EQ(ProfilesRoutes::openAddProfileScreenCount, 1);
    EXPECT_EQ(remark(), QStringLiteral("Named"));
    EXPECT_TRUE(screen->xhwid());
    ASSERT_TRUE(test::waitUntil([&] { return alert() != nullptr; }));
    EXPECT_TRUE(alertText().contains(QStringLiteral("The Profile already exists")));
    closeAlert();
    navigator->pop();
    test::drainPostedEvents();
    EXPECT_EQ(ProfilesRoutes::openAddProfileScreenCount, 0);
}

TEST_F(AddProfileScreenTest, ALocalNetworkSyncLinkIsRefusedInPlainWords)
{
    // Taken before the add, to be compared afterwards: a refused link must leave the number of
    // profiles unchanged.
    const qsizetype stored = ServerManager::getConfig().items.size();
    AddProfileByLinkArgs args;
    // The port is the stub's own, and the test ends by checking that the stub recorded no request.
    args.url = QStringLiteral("zelvin://sync-download/?ips=192.168.1.7&port=%1&filename=b.zip&token=t")
                   .arg(stub.port());
    args.name = QStringLiteral("Sync");
    open(args);
    test::click(screen->findChild<QAbstractButton*>("saveButton"));
    ASSERT_TRUE(test::waitUntil([&] { return alert() != nullptr; }));
    EXPECT_TRUE(alertText().contains(QStringLiteral("local network sync link"))) << alertText().toStdString();
    // The refusal has to be in words a user understands, without the name of an internal
    // parameter.
    EXPECT_FALSE(alertText().contains(QStringLiteral("queryparam")));
    grabBoth(QStringLiteral("add_profile_by_link_sync_link"));
    closeAlert();
    EXPECT_FALSE(screen->busy());
    EXPECT_EQ(ServerManager::getConfig().items.size(), stored);
    EXPECT_TRUE(stub.requests().isEmpty());
}

TEST_F(AddProfileScreenTest, IntervalAndChannelPicks)
{
    using std::chrono::hours;
    using std::chrono::minutes;
    using Duration = AddProfileByLinkOrContentScreen::Duration;
    struct IntervalCase {
        std::optional<Duration> picked;
        std::optional<Duration> stored;
    };
    // Values below five minutes are raised to it, and 299 seconds, one short of the limit, shows
    // the edge. There is no upper limit in this range: 400 days stay 400 days. No value means no
    // automatic update and is kept as it is.
    const IntervalCase intervals[] = {
        {minutes(3), minutes(5)},     {std::chrono::seconds(299), minutes(5)},
        {minutes(5), minutes(5)},     {hours(24 * 400), hours(24 * 400)},
        {std::nullopt, std::nullopt},
    };
    for (const IntervalCase& c : intervals)
        EXPECT_EQ(AddProfileByLinkOrContentScreen::clampUpdateInterval(c.picked), c.stored);

    open();
    // A new form starts with 43200 seconds, which is 12 hours.
    EXPECT_EQ(screen->updateDuration(), std::chrono::seconds(43200));
    // The first argument marks the pick as cancelled, so the ten minutes are ignored.
    screen->setUpdateInterval(true, minutes(10));
    EXPECT_EQ(screen->updateDuration(), std::chrono::seconds(43200)) << "a cancelled pick changes nothing";
    // An empty pick that was not cancelled is a real choice: it clears the interval.
    screen->setUpdateInterval(false, std::nullopt);
    EXPECT_FALSE(screen->updateDuration().has_value());

    // The keys are matched letter by letter: "onleyDirect" gives onlyDirect, while "onlyDirect"
    // gives preferProxy. That row follows one that has just set onlyDirect, so the result shows a
    // value being set and not an old one left in place.
    const std::pair<const char*, ProxyStrategy> strategies[] = {
        {"preferDirect", ProxyStrategy::preferDirect}, {"onlyProxy", ProxyStrategy::onlyProxy},
        {"onleyDirect", ProxyStrategy::onlyDirect},    {"onlyDirect", ProxyStrategy::preferProxy},
        {"preferProxy", ProxyStrategy::preferProxy},
    };
    for (const auto& [value, strategy] : strategies) {
        screen->setProxyStrategy(QString::fromLatin1(value));
        EXPECT_EQ(screen->proxyStrategy(), strategy) << value;
    }
}

}  // namespace

namespace {

// Reads a fixture as UTF-8 text. Google Test's fatal assertions need a void function, so a file
// that does not open is recorded as a failure and the test goes on with an empty string.
QString leftOutFixture(const char* name)
{
    QFile file(test::testDataDir() + QStringLiteral("/import/fixtures/left_out/") +
               QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

// Pasted profiles with servers the core cannot run among good ones: the text after the add says how
// many servers came in and names each one left out with its reason; a long list is folded behind
// "Show all", one tap away.
TEST_F(AddProfileScreenTest, TheAddNamesEveryServerItLeftOut)
{
    // The summary names at most three servers as "name (reason)". With four left out the third is
    // followed by an ellipsis, and `all` holds the full list, one "name: reason" on each line. An
    // empty `all` marks the cases whose list fits in the text, where no details button is
    // expected.
    const struct {
        const char* what;
        const char* fixture;
        QString summary;
        QString all;
    } cases[] = {
        {"a sing-box profile",
         "singbox.json",
         "Added 2 servers; 2 left out: old-ssr (ShadowsocksR is not supported by the core), "
         "onion (unsupport type [tor2])",
         {}},
        {"a Clash profile",
         "clash.yaml",
         "Added 2 servers; 2 left out: old-ssr (ShadowsocksR is not supported by the core), "
         "fast-snell (unsupported type [snell])",
         {}},
        {"a share-link list", "links.txt",
         "Added 2 servers; 4 left out: old-ssr (ShadowsocksR is not supported by the core), "
         "fast-snell (unsupport scheme: snell), juicity://j.example.com:443 (unsupport scheme: juicity), …",
         "old-ssr: ShadowsocksR is not supported by the core\nfast-snell: unsupport scheme: snell\n"
         "juicity://j.example.com:443: unsupport scheme: juicity\nno-uuid: invalid uuid"},
    };
    // Numbers the remarks "pasted 1", "pasted 2" and so on, because a remark already in the store
    // would be refused.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open();
        QGuiApplication::clipboard()->setText(leftOutFixture(c.fixture));
        auto* link = screen->findChild<QPlainTextEdit*>("linkField");
        link->setFocus();
        // Goes through the field's paste handling, so the form receives the whole profile in one
        // edit and not letter by letter.
        test::pressKey(link, Qt::Key_V, Qt::ControlModifier);
        auto* remarkField = screen->findChild<TextFieldEx*>("remarkField");
        remarkField->setFocus();
        test::typeText(remarkField, QStringLiteral("pasted %1").arg(++n));
        test::click(screen->findChild<QAbstractButton*>("saveButton"));
        ASSERT_TRUE(test::waitUntil([&] { return alert() != nullptr; }, 20000));
        EXPECT_TRUE(alertText().contains(c.summary)) << alertText().toStdString();
        // Both lookups give null when the alert has no folded list, so they are checked before use
        // in the branch that needs them.
        auto* more = alert()->findChild<QAbstractButton*>("detailsButton");
        auto* details = alert()->findChild<QPlainTextEdit*>("detailsText");
        if (c.all.isEmpty()) {
            EXPECT_EQ(more, nullptr) << "a short list is whole in the text";
        } else {
            ASSERT_NE(more, nullptr);
            ASSERT_NE(details, nullptr);
            // The full list is already in the alert but hidden. The click below swaps the two: the
            // list shows and the button goes.
            EXPECT_FALSE(details->isVisibleTo(alert()));
            grabBoth(QStringLiteral("add_profile_left_out"));
            test::click(more);
            test::drainPostedEvents();
            EXPECT_TRUE(details->isVisibleTo(alert()));
            EXPECT_FALSE(more->isVisibleTo(alert()));
            EXPECT_EQ(details->toPlainText(), c.all);
            grabBoth(QStringLiteral("add_profile_left_out_all"));
        }
        closeAlert();
        ASSERT_TRUE(test::waitUntil([&] { return navigator->routeCount() == 1; }));
        EXPECT_TRUE(ServerManager::hasGroupByRemark(QStringLiteral("pasted %1").arg(n)));
    }
}

// A profile named after its host, as a second subscription from the same provider is: the form makes
// the remark unique, so neither needs typing.
TEST_F(AddProfileScreenTest, TwoSubscriptionsFromOneHostGetTwoRemarks)
{
    // With an empty page title the form falls back to the host, which is the same for all three
    // links.
    title = QByteArray();
    QStringList remarks;
    for (const QString& path : {QStringLiteral("/sub"), QStringLiteral("/sub2"), QStringLiteral("/sub3")}) {
        SCOPED_TRACE(path.toStdString());
        open();
        typeLink(base + path);
        ASSERT_TRUE(test::waitUntil([&] { return !remark().isEmpty(); }));
        // Kept as the form filled it in, before the add. Each profile is stored before the next
        // form opens, and that is how the next one finds the name taken.
        remarks << remark();
        test::click(screen->findChild<QAbstractButton*>("saveButton"));
        ASSERT_TRUE(test::waitUntil([&] { return alert() != nullptr; }, 20000));
        EXPECT_TRUE(alertText().contains(QStringLiteral("Added 2 servers"))) << alertText().toStdString();
        closeAlert();
        ASSERT_TRUE(test::waitUntil([&] { return navigator->routeCount() == 1; }));
    }
    // The first profile takes the plain host and counting starts at 2.
    EXPECT_EQ(remarks, (QStringList{"127.0.0.1", "127.0.0.1 2", "127.0.0.1 3"}));
    for (const QString& remark : remarks)
        EXPECT_TRUE(ServerManager::hasGroupByRemark(remark)) << remark.toStdString();

    // A long derived remark is shortened to make room for its number, within the limit.
    for (const auto& [remark, unique] : {std::pair<QString, QString>{QString(32, u'x'), QString(32, u'x')},
                                         {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1 4")}}) {
        // The 32 letters are not in the store yet, so they come back unchanged. The host is taken,
        // and so are its numbers 2 and 3, which makes 4 the first free one.
        EXPECT_EQ(AddProfileByLinkOrContentScreen::uniqueRemark(remark), unique);
    }
    auto taken = std::make_shared<ServerConfigGroupItem>();
    taken->groupid = QStringLiteral("long");
    taken->remark = QString(32, u'x');
    ServerManager::getConfig().items.append(taken);
    // Now the name is taken. With " 2" added it would have 34 characters, so it is cut to 30, and
    // 30 + 2 meets the limit of 32 exactly.
    EXPECT_EQ(AddProfileByLinkOrContentScreen::uniqueRemark(QString(32, u'x')), QString(30, u'x') + " 2");
}

}  // namespace
