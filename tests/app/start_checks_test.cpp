// The start checks in their order, and what the launch-failed screen says for each reason.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "app/app_start.h"
#include "app/my_app.h"
#include "app/single_instance.h"
#include "app/start_checks.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "screens/settings/launch_failed_screen.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

// These facts pass every check, so a case that changes one of them shows what that fact alone
// decides. It returns by value, which gives each caller its own copy to alter.
StartCheckFacts goodFacts()
{
    StartCheckFacts facts;
    facts.profileDir = QStringLiteral("/home/u/.local/share/Zelvin");
    facts.cacheDir = QStringLiteral("/home/u/.local/share/Zelvin/cache");
    // Must equal builtinVersion for the version check to pass: with 1.2.20.2307 here against
    // 1.2.20.2308 below, the result is invalidVersion.
    facts.packageVersion = QStringLiteral("1.2.20.2308");
    facts.builtinVersion = QStringLiteral("1.2.20.2308");
    // The file name is compared with expectedExeName without regard to case, so ZELVIN passes
    // while "zelvin (2)" does not.
    facts.exePath = QStringLiteral("/opt/zelvin/zelvin");
    facts.expectedExeName = QStringLiteral("zelvin");
    facts.tempDir = QStringLiteral("/tmp");
    // Zero stands for a version that could not be read and passes; 6 is refused and 10 is
    // accepted.
    facts.windowsMajorVersion = 0;
    return facts;
}

using R = StartFailedReason;

// One row of the table: change alters a fresh set of good facts, and the other fields say what the
// check must then return.
struct CheckCase {
    const char* name;
    std::function<void(StartCheckFacts&)> change;
    // Empty means the start must be allowed; detail and text are then not compared.
    std::optional<R> reason;
    // Compared exactly, so an empty value requires that the failure carries no detail.
    QString detail;
    // The screen's main line for the reason (English).
    QString text;
};

}  // namespace

// Each row is checked in two steps: StartChecks::check turns the facts into a reason and a detail,
// then LaunchFailedScreen turns that reason into the English text. A change of wording in the
// English translations must be made here too.
TEST(StartChecks, EachCaseGivesItsReasonDetailAndScreenText)
{
    const QString profileText =
        QStringLiteral("The app failed to start [Failed to access the profile], please reinstall the app");
    const QString processText = QStringLiteral(
        "The app failed to start [Invalid process name], please reinstall the app to a separate directory");
    const QString pathText =
        QStringLiteral("The installation path is invalid, please reinstall it to a valid path");
    const CheckCase cases[] = {
        {"all good", [](StartCheckFacts&) {}, std::nullopt, {}, {}},
        {"no profile directory",
         [](StartCheckFacts& f) { f.profileDir.clear(); },
         R::invalidProfile,
         {},
         profileText},
        {"no cache folder",
         [](StartCheckFacts& f) { f.cacheDir.clear(); },
         R::invalidProfile,
         {},
         profileText},
        {"package version differs",
         [](StartCheckFacts& f) { f.packageVersion = QStringLiteral("1.2.20.2307"); },
         R::invalidVersion,
         {},
         QStringLiteral("The app failed to start [Invalid version], please reinstall the app")},
        {"name in capitals passes",
         [](StartCheckFacts& f) { f.exePath = QStringLiteral("/opt/zelvin/ZELVIN"); },
         std::nullopt,
         {},
         {}},
        {"a numbered copy",
         [](StartCheckFacts& f) { f.exePath = QStringLiteral("/opt/zelvin/zelvin (2)"); },
         R::invalidProcess,
         {},
         processText},
        {"a suffix before the extension",
         [](StartCheckFacts& f) {
             // Both names carry .exe here, so the "-old" suffix is the only difference. With the
             // expected name left as "zelvin", the extension alone could explain the mismatch.
             f.exePath = QStringLiteral("C:/Zelvin/zelvin-old.exe");
             f.expectedExeName = QStringLiteral("zelvin.exe");
         },
         R::invalidProcess,
         {},
         processText},
        {"network share with backslash",
         [](StartCheckFacts& f) { f.exePath = QStringLiteral("/mnt/UNC\\server/zelvin"); },
         R::invalidInstallPath,
         {},
         pathText},
        {"network share with slash",
         [](StartCheckFacts& f) { f.exePath = QStringLiteral("//?/UNC/srv/zelvin"); },
         R::invalidInstallPath,
         {},
         pathText},
        {"an archive opened in place by the desktop's archive tool",
         [](StartCheckFacts& f) { f.exePath = QStringLiteral("/tmp/.fr-Ab12Cd/zelvin-1.2/zelvin"); },
         R::invalidInstallPath,
         QStringLiteral(
             "/tmp/.fr-Ab12Cd\nThis is a temporary copy that an archive tool unpacked and will "
             "delete. Extract the archive to a folder of your own and start the program from there."),
         pathText},
        {"an archive opened in place by the Windows explorer",
         [](StartCheckFacts& f) { f.exePath = QStringLiteral("/tmp/Temp1_zelvin.zip/zelvin"); },
         R::invalidInstallPath,
         QStringLiteral("/tmp/Temp1_zelvin.zip\nThis is a temporary copy that an archive tool unpacked and "
                        "will delete. Extract the archive to a folder of your own and start the program from "
                        "there."),
         pathText},
        {"a clone built below the temporary folder runs",
         [](StartCheckFacts& f) { f.exePath = QStringLiteral("/tmp/zelvin/build/bin/zelvin"); },
         std::nullopt,
         {},
         {}},
        {"a hidden folder deeper down is no archive tool's",
         [](StartCheckFacts& f) { f.exePath = QStringLiteral("/tmp/work/.build/zelvin"); },
         std::nullopt,
         {},
         {}},
        {"a sibling whose name begins like the temporary folder",
         [](StartCheckFacts& f) { f.exePath = QStringLiteral("/tmpfiles/zelvin"); },
         std::nullopt,
         {},
         {}},
        {"Windows 7", [](StartCheckFacts& f) { f.windowsMajorVersion = 6; }, R::systemVersionLow,
         QStringLiteral("Current: 6\nMinimum required: >= 10.0"),
         QStringLiteral("The app failed to start [system version too low]")},
        {"Windows 10", [](StartCheckFacts& f) { f.windowsMajorVersion = 10; }, std::nullopt, {}, {}},
        {"an unreadable version passes",
         [](StartCheckFacts& f) { f.windowsMajorVersion = 0; },
         std::nullopt,
         {},
         {}},
        {"the earlier check wins",
         [](StartCheckFacts& f) {
             // All three facts are bad, and the path is wrong twice over: the name is "other" and
             // the folder looks like an archive tool's. The answer must still be invalidVersion
             // with no detail, so the version is judged before name, path and system.
             f.packageVersion = QStringLiteral("0");
             f.exePath = QStringLiteral("/tmp/.fr-x/other");
             f.windowsMajorVersion = 6;
         },
         R::invalidVersion,
         {},
         QStringLiteral("The app failed to start [Invalid version], please reinstall the app")},
    };
    // English is asked for by name, so the expected texts do not depend on the language in use.
    const auto english = LocaleSettings::instance().translationsOf(AppLocale::en);
    ASSERT_TRUE(english);
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so a change made by one row cannot leak into the next.
        StartCheckFacts facts = goodFacts();
        c.change(facts);
        const auto failure = StartChecks::check(facts);
        // This has to be an ASSERT: past it, failure and c.reason are either both set or both
        // empty, which makes the dereferences below valid. A mismatch ends the test at that row.
        ASSERT_EQ(failure.has_value(), c.reason.has_value());
        if (!failure)
            continue;
        EXPECT_EQ(failure->reason, *c.reason);
        EXPECT_EQ(failure->detail, c.detail);
        EXPECT_EQ(LaunchFailedScreen::reasonText(*english, failure->reason), c.text);
    }
    // No row of the table yields this reason, so its text is checked on its own.
    EXPECT_EQ(LaunchFailedScreen::reasonText(*english, R::exception), QStringLiteral("Exception"));
}

// Uses real folders and a real link, because following a link needs something on disk to resolve.
TEST(StartChecks, TemporaryFolderContainmentFollowsLinks)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString temp = root.filePath(QStringLiteral("temp"));
    ASSERT_TRUE(QDir().mkpath(temp + QStringLiteral("/app")));
    QFile exe(temp + QStringLiteral("/app/zelvin"));
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    exe.close();
    // A link from outside into the temporary folder is still inside it.
    ASSERT_TRUE(QFile::link(temp + QStringLiteral("/app"), root.filePath(QStringLiteral("elsewhere"))));
    // The path as written lies outside temp; only after the link is resolved does it become
    // temp/app/zelvin.
    EXPECT_TRUE(StartChecks::isInside(root.filePath(QStringLiteral("elsewhere/zelvin")), temp));
    EXPECT_TRUE(StartChecks::isInside(temp + QStringLiteral("/app/../app/zelvin"), temp));
    // "temp2" begins with "temp", so comparing bare text prefixes would wrongly count it as
    // inside; the match has to end at a folder boundary.
    EXPECT_FALSE(StartChecks::isInside(root.filePath(QStringLiteral("temp2/zelvin")), temp));
    EXPECT_FALSE(StartChecks::isInside(root.filePath(QStringLiteral("zelvin")), temp));
}

TEST(StartChecks, LaunchLinkIsTheFirstTrimmedSchemeArgument)
{
    struct Case {
        QStringList args;
        QString link;
    };
    const Case cases[] = {
        {{QStringLiteral("--launch_startup"), QStringLiteral("zelvin://install-config?url=a")},
         QStringLiteral("zelvin://install-config?url=a")},
        {{QStringLiteral("  clash://install-config?url=b \t")},
         QStringLiteral("clash://install-config?url=b")},
        {{QStringLiteral("sing-box://import-remote-profile?url=c"), QStringLiteral("zelvin://connect")},
         QStringLiteral("sing-box://import-remote-profile?url=c")},
        {{QStringLiteral("singbox://import-remote-profile?url=c"), QStringLiteral("zelvin://connect")},
         QStringLiteral("zelvin://connect")},
        {{QStringLiteral("ZELVIN://connect"), QStringLiteral("--launch_startup")}, QString()},
        {{}, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MyAppState::launchLink(c.args), c.link) << c.args.join(' ').toStdString();
}

namespace {

class StartSequence : public test::TempProfileDir {
protected:
    // AppStart holds static state such as startFailure, which would otherwise carry over into the
    // next test. It is reset first, before the base class does its own clean-up.
    void TearDown() override
    {
        AppStart::resetForTest();
        TempProfileDir::TearDown();
    }
};

}  // namespace

// The log cannot be opened: the guard turns that into the reason `exception` with its text, and the
// window preparation and the single-instance guard after it do not run.
TEST_F(StartSequence, AnExceptionSetsItsReasonAndSkipsTheRestOfTheGuard)
{
    // Opening a folder for writing fails even for root, so this forces the error whichever user
    // runs the test.
    ASSERT_TRUE(QDir().mkpath(file(QStringLiteral("app.log"))));  // a folder where the log file goes
    AppStart::processArgs = {QStringLiteral("--launch_startup")};
    MyAppState state(AppStart::processArgs);
    const auto outcome = test::run(AppStart::run(state));
    // A failed start still goes on to the UI; the failure is reported through startFailure, not
    // through the outcome.
    EXPECT_EQ(outcome, AppStart::Outcome::runUi);
    ASSERT_TRUE(AppStart::startFailure.has_value());
    EXPECT_EQ(AppStart::startFailure->reason, StartFailedReason::exception);
    EXPECT_FALSE(AppStart::startFailure->detail.isEmpty());
    // 400 x 700 is the minimum size the preparation would set, so any other value shows it did not
    // run.
    EXPECT_NE(state.window()->minimumSize(), QSize(400, 700)) << "the window preparation was skipped";
    EXPECT_FALSE(state.findChild<SingleInstance*>()) << "no single-instance guard for this run";
}
