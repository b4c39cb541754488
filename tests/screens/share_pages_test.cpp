// The local mixed-port credentials, the online panel, network sharing and statistics pages.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTcpServer>
#include <nlohmann/json.hpp>

#include "core/zashboard.h"
#include "foundation/network_utils.h"
#include "foundation/path_utils.h"
#include "option_pages_profile_fixture.h"
#include "platform/url_launcher_utils.h"
#include "screens/options/mixed_port_pages.h"
#include "screens/options/net_share_pages.h"
#include "support/core_service_launcher.h"
#include "support/file_dialog_driver.h"
#include "ui/ui_routes.h"

namespace {

// Drives the option pages with simulated clicks and typing, then reads back the in-memory config,
// the dirty flag and the dialogs on screen. SetUp swaps the URL opener for one that records into
// opened, so a test can see which address was to be launched. Calls expected to leave a dialog
// open are started through keepDone or keepAnswer; the test then settles and finds the dialog by
// its route or through the file dialog helpers. The panel server is static state shared by the
// tests, so TearDown stops it before the base fixture is taken down.
class SharePagesTest : public OptionPagesProfileTest {
protected:
    void SetUp() override
    {
        OptionPagesProfileTest::SetUp();
        // Answering true reports a successful launch, so the code under test carries on as if a
        // browser had opened.
        UrlLauncherUtils::setOpenerForTest([this](const QUrl& url) {
            opened << url.toString();
            return true;
        });
    }
    void TearDown() override
    {
        // A server left running would make running() true in the next test, and two tests here
        // expect it to be false.
        Zashboard::stop();
        OptionPagesProfileTest::TearDown();
    }
    QDialog* dialog(const QString& route) const { return harness.topDialog(route); }
    // The panel's files, as a user puts them in its folder, beside a program of this test's own.
    void installPanel()
    {
        // The program folder has to move first, so that rootDir() below resolves beside this
        // test's own program and not beside the real test binary.
        PathUtils::setExeDirForTest(file(QStringLiteral("program")));
        QDir().mkpath(Zashboard::rootDir());
        QFile index(QDir(Zashboard::rootDir()).filePath(QStringLiteral("index.html")));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        // No close is needed: the QFile writes out its buffer and closes when this method returns,
        // before a test asks for the panel.
        index.write("<html></html>");
    }
    // Joins the text of the QLabels at any depth below the dialog, one per line. Without a dialog
    // on that route the result is empty, so a check for some text fails instead of crashing.
    QString dialogText(const QString& route) const
    {
        QStringList texts;
        if (QDialog* d = dialog(route))
            for (QLabel* label : d->findChildren<QLabel*>())
                texts << label->text();
        return texts.join('\n');
    }
    // Finds the button by its object name and settles after the click, so the caller can read the
    // config at once. A failed assertion leaves this helper only; the calling test goes on.
    void answerConfirm(bool ok) const
    {
        QDialog* d = dialog(UiRoutes::showConfirmDialog);
        ASSERT_NE(d, nullptr);
        test::click(
            d->findChild<QPushButton*>(ok ? QStringLiteral("okButton") : QStringLiteral("cancelButton")));
        settle();
    }

    // Launched addresses in call order. An empty list proves that nothing was opened.
    QStringList opened;
};

TEST_F(SharePagesTest, MixedCredentialsAreStoredTrimmedAndThePasswordHidden)
{
    navigator->push(OptionsRoutes::socksLocalPage);
    settle();
    ASSERT_EQ(topName(), QStringLiteral("GroupScreen:Mixed"));
    EXPECT_EQ(labels(), (QStringList{"UserName", "Password"}));
    EXPECT_EQ(field("UserName")->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(field("Password")->echoMode(), QLineEdit::Password);
    // Spaces are put at both ends of the name and before the password, so the exact values below
    // prove the trimming: "  alice " has to become "alice".
    retype("UserName", QStringLiteral("  alice "));
    retype("Password", QStringLiteral(" s3cret"));
    EXPECT_EQ(config().proxy.socks_local_username, QStringLiteral("alice"));
    EXPECT_EQ(config().proxy.socks_local_password, QStringLiteral("s3cret"));
    EXPECT_TRUE(AppFlags::settingsDirty);
    harness.grabBoth(QStringLiteral("mixed"));
    // Clearing a field has to reach the config as well; otherwise old credentials would stay in
    // force behind an empty field.
    retype("UserName", QString());
    retype("Password", QString());
    EXPECT_TRUE(config().proxy.socks_local_username.isEmpty());
    EXPECT_TRUE(config().proxy.socks_local_password.isEmpty());
    back();
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("zelvin_setting.json"))))
        << "the opener saves, not the page";
}

TEST_F(SharePagesTest, OnlinePanelStartsOneServerAndOpensItEachTime)
{
    installPanel();
    const int port = test::freeLoopbackPort();
    config().html_board_port = port;
    test::run(MixedPortPages::showHtmlBoard(rootContext(), QStringLiteral("settings")));
    test::run(MixedPortPages::showHtmlBoard(rootContext(), QStringLiteral("home")));
    EXPECT_TRUE(Zashboard::running());
    ASSERT_EQ(opened.size(), 2);
    // Only the start is compared, because the value after the last "port=" is not fixed by this
    // test.
    EXPECT_TRUE(
        opened[0].startsWith(QStringLiteral("http://127.0.0.1:%1?hostname=127.0.0.1&port=").arg(port)))
        << opened[0].toStdString();
    // Equal addresses although the two calls name different callers: the second one finds the
    // server running and opens the same panel.
    EXPECT_EQ(opened[0], opened[1]);
    EXPECT_EQ(dialog(UiRoutes::showAlertDialog), nullptr);
}

// No panel ships with the program: instead of an empty page the user reads that its files are missing
// and where they go.
TEST_F(SharePagesTest, OnlinePanelWithoutItsFilesSaysSoAndNamesTheirFolder)
{
    config().html_board_port = test::freeLoopbackPort();
    // installPanel() is left out here, so index.html is not there to be served and the alert takes
    // the place of the browser.
    keepDone(MixedPortPages::showHtmlBoard(rootContext(), QStringLiteral("settings")),
             std::make_shared<bool>());
    settle();
    ASSERT_NE(dialog(UiRoutes::showAlertDialog), nullptr);
    const QString text = dialogText(UiRoutes::showAlertDialog);
    // The message writes the folder with the platform's own separators, so the expected path is
    // converted too. On Windows the form with forward slashes would not be found in it.
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(Zashboard::rootDir()))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("index.html"))) << text.toStdString();
    harness.grabBoth(QStringLiteral("online_panel_missing"));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(Zashboard::running());
}

TEST_F(SharePagesTest, OnlinePanelOnATakenPortShowsTheBindError)
{
    installPanel();
    QTcpServer taken;
    // Without a port argument the system chooses a free one. The socket holds it until the test
    // returns, so the panel's server cannot bind to it.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    config().html_board_port = taken.serverPort();
    keepDone(MixedPortPages::showHtmlBoard(rootContext(), QStringLiteral("settings")),
             std::make_shared<bool>());
    settle();
    ASSERT_NE(dialog(UiRoutes::showAlertDialog), nullptr);
    EXPECT_FALSE(dialogText(UiRoutes::showAlertDialog).trimmed().isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(Zashboard::running());
}

TEST_F(SharePagesTest, ShareAddressPrefersEthernetAndWirelessNames)
{
    const auto at = [](QString name, QString address) {
        NetInterfacesInfo info;
        info.name = std::move(name);
        info.address = std::move(address);
        return info;
    };
    // Interfaces in list order, with the address expected. A recognised name wins by position:
    // enp3s0 beats the wlan0 after it, and WLAN beats the ENP after it, capitals included.
    // "Ethernet" loses to wlan0 even from first place, but is taken when it is alone. An empty
    // list gives an empty address.
    const QList<std::pair<QList<NetInterfacesInfo>, QString>> cases{
        {{}, ""},
        {{at("Ethernet", "10.0.0.2"), at("wlan0", "192.168.1.5")}, "192.168.1.5"},
        {{at("Ethernet", "10.0.0.2")}, "10.0.0.2"},
        {{at("docker0", "172.17.0.1"), at("enp3s0", "192.168.0.9"), at("wlan0", "192.168.1.5")},
         "192.168.0.9"},
        {{at("WLAN", "10.1.1.1"), at("ENP", "10.2.2.2")}, "10.1.1.1"},
    };
    for (const auto& [interfaces, address] : cases)
        EXPECT_EQ(NetSharePages::shareAddress(interfaces), address) << address.toStdString();
}

// Each step starts from the config the one before left: refuse, accept, enter credentials, switch
// off, switch on, then the cluster. Moving a step changes what the later ones expect.
TEST_F(SharePagesTest, NetShareSwitchesWarnWithoutCredentialsAndKeepThemWhenOff)
{
    navigator->push(OptionsRoutes::netSharePage);
    settle();
    ASSERT_EQ(topName(), QStringLiteral("GroupScreen:networkShare"));
    // With sharing off there are no credential rows; switching it on adds them further down.
    EXPECT_EQ(labels(),
              (QStringList{"Net Interfaces", "Allow Others to Connect", "Enable Socks/Http Proxy Cluster",
                           "Allow Others to Connect to Cluster"}));
    EXPECT_EQ(tipsOf("Allow Others to Connect"),
              QStringLiteral("\nRule Based:socks:4067,http(s):4067\nProxy All:socks:4066,http(s):4066"));
    EXPECT_EQ(tipsOf("Allow Others to Connect to Cluster"), QStringLiteral("http://:3050/get_proxies"));
    EXPECT_EQ(tipsOf("Enable Socks/Http Proxy Cluster"), QStringLiteral("Direct All"));

    // Without credentials the proxy would be open to the whole network: the user is asked first.
    flip("Allow Others to Connect");
    ASSERT_NE(dialog(UiRoutes::showConfirmDialog), nullptr);
    EXPECT_TRUE(
        dialogText(UiRoutes::showConfirmDialog).contains(QStringLiteral("No user name and password")));
    answerConfirm(false);
    // A refusal has to leave both the setting and the dirty flag as they were, or a declined
    // change would still count as one to save.
    EXPECT_FALSE(config().proxy.getAllowAllInbounds());
    EXPECT_FALSE(AppFlags::settingsDirty);
    flip("Allow Others to Connect");
    answerConfirm(true);
    EXPECT_TRUE(config().proxy.getAllowAllInbounds());
    EXPECT_EQ(config().proxy.host, QStringLiteral("0.0.0.0"));
    EXPECT_TRUE(AppFlags::settingsDirty);
    // The page adds the rows after the switch has changed, so wait for them before field() looks
    // one up.
    ASSERT_TRUE(test::waitUntil([&] { return row(QStringLiteral("UserName")) != nullptr; }));
    EXPECT_EQ(field("Password")->echoMode(), QLineEdit::Password);
    retype("UserName", QStringLiteral(" bob "));
    retype("Password", QStringLiteral("pw "));
    EXPECT_EQ(config().proxy.socks_username, QStringLiteral("bob"));
    EXPECT_EQ(config().proxy.socks_password, QStringLiteral("pw"));
    harness.grabBoth(QStringLiteral("network_share"));

    flip("Allow Others to Connect");
    ASSERT_TRUE(test::waitUntil([&] { return row(QStringLiteral("UserName")) == nullptr; }));
    EXPECT_EQ(config().proxy.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(config().proxy.socks_username, QStringLiteral("bob")) << "kept while sharing is off";
    flip("Allow Others to Connect");
    EXPECT_EQ(dialog(UiRoutes::showConfirmDialog), nullptr) << "with credentials there is nothing to warn of";
    EXPECT_TRUE(config().proxy.getAllowAllInbounds());

    flip("Enable Socks/Http Proxy Cluster");
    flip("Allow Others to Connect to Cluster");
    EXPECT_TRUE(config().proxy.enable_cluster);
    // The cluster has a host of its own, opened by its own switch and apart from proxy.host.
    EXPECT_EQ(config().proxy.cluster_host, QStringLiteral("0.0.0.0"));

    clickRow("Net Interfaces");
    EXPECT_EQ(topName(), QStringLiteral("NetInterfacesScreen"));
}

TEST_F(SharePagesTest, StatisticsRowsAndTheCachePicker)
{
    // Set before the page is opened, because the first checks read the rows as they were built
    // from these values.
    config().statistics.enable = false;
    config().statistics.cache_days = 12;
    keepDone(NetSharePages::showStatistics(rootContext()), std::make_shared<bool>());
    settle();
    ASSERT_EQ(topName(), QStringLiteral("GroupScreen:statisticsAndAnalysis"));
    EXPECT_EQ(labels(), (QStringList{"Enable", "Data Desensitization", "Cache", "Records"}));
    EXPECT_EQ(valueOf("Cache"), QStringLiteral("12 Days"));
    clickRow("Cache");
    EXPECT_EQ(test::sheetOverlay(navigator), nullptr) << "no choice while statistics are off";

    flip("Enable");
    EXPECT_TRUE(config().statistics.enable);
    pickChoice("Cache", "2 Days");
    EXPECT_EQ(config().statistics.cache_days, 2);
    EXPECT_EQ(valueOf("Cache"), QStringLiteral("2 Days"));
    flip("Data Desensitization");
    // One flip gives false, so desensitization is on when the page opens.
    EXPECT_FALSE(config().statistics.data_desensitize);
    EXPECT_TRUE(AppFlags::settingsDirty);
    harness.grabBoth(QStringLiteral("statistics_and_analysis"));

    clickRow("Records");
    EXPECT_EQ(topName(), QStringLiteral("StatisticsRecordsScreen"));
    // Checked first because value() on a QVariant of another type quietly gives a
    // default-constructed object, and the checks below would then compare empty fields.
    ASSERT_TRUE(lastStandInArgs.canConvert<StatisticsRecordsScreenArgs>());
    const auto args = lastStandInArgs.value<StatisticsRecordsScreenArgs>();
    EXPECT_EQ(args.dbPath, PathUtils::statisticsDBFilePath());
    EXPECT_TRUE(args.isDefaultPath);
}

// The user picks in the file dialog itself: a file of another type by its whole path, past the
// dialog's filter, a database in capitals, then a cancel.
TEST_F(SharePagesTest, DeveloperPicksAnotherDatabase)
{
    // Needed before the page opens: the Path row belongs to developer mode, and the test above
    // lists the rows without it.
    config().dev.devMode = true;
    writeFile(QStringLiteral("elsewhere/other.sqlite"), "records");
    writeFile(QStringLiteral("Other.DB"), "records");
    keepDone(NetSharePages::showStatistics(rootContext()), std::make_shared<bool>());
    settle();
    ASSERT_TRUE(labels().contains(QStringLiteral("Path")));
    const QString standard = PathUtils::statisticsDBFilePath();
    EXPECT_EQ(valueOf("Path"), standard);
    // One full round through the file dialog. It returns after the dialog has closed and the page
    // has settled, so the row can be read directly afterwards.
    const auto choose = [&](const QString& path) {
        clickRow("Path");
        QFileDialog* picker = test::waitForFileDialog();
        ASSERT_NE(picker, nullptr);
        test::chooseInFileDialog(picker, path);
        ASSERT_TRUE(test::waitForFileDialogClosed());
        settle();
    };
    choose(file(QStringLiteral("elsewhere/other.sqlite")));
    EXPECT_EQ(valueOf("Path"), standard) << "only .db files are taken";
    const QString other = file(QStringLiteral("Other.DB"));
    // The ending is compared without regard to case, so ".DB" passes where ".sqlite" did not.
    choose(other);
    EXPECT_EQ(valueOf("Path"), other);
    clickRow("Path");
    QFileDialog* picker = test::waitForFileDialog();
    ASSERT_NE(picker, nullptr);
    test::cancelFileDialog(picker);
    ASSERT_TRUE(test::waitForFileDialogClosed());
    settle();
    EXPECT_EQ(valueOf("Path"), other) << "nothing picked keeps the path";
    clickRow("Records");
    const auto args = lastStandInArgs.value<StatisticsRecordsScreenArgs>();
    EXPECT_EQ(args.dbPath, other);
    EXPECT_FALSE(args.isDefaultPath);
    // The whole config is searched as text, so the name would be found under whatever key it was
    // stored.
    EXPECT_FALSE(config().toJson().dump().find("Other.DB") != std::string::npos)
        << "the pick is never stored";
}

// The dialog starts in the folder of the current database and lists database files only; leaving
// it answers the current path and says nothing.
TEST_F(SharePagesTest, TheDatabasePickStartsBesideTheCurrentOneAndEscKeepsIt)
{
    const QString folder = file(QStringLiteral("stats"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The file itself is never created; its folder alone decides where the dialog starts.
    const QString current = folder + QStringLiteral("/a.db");
    // The optional stays empty until the call has answered, which tells a call still waiting from
    // one that answered with an empty path.
    auto answer = std::make_shared<std::optional<QString>>();
    keepAnswer(NetSharePages::onTapStatisticsPickDB(rootContext(), current), answer);
    QFileDialog* picker = test::waitForFileDialog();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(QDir(picker->directory()).absolutePath(), QDir(folder).absolutePath());
    EXPECT_EQ(picker->nameFilters(), QStringList{"(*.db)"});
    EXPECT_EQ(picker->fileMode(), QFileDialog::ExistingFile);
    test::pressKey(picker, Qt::Key_Escape);
    ASSERT_TRUE(test::waitForFileDialogClosed());
    settle();
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(**answer, current);
    EXPECT_EQ(dialog(UiRoutes::showAlertDialog), nullptr);
}

}  // namespace
