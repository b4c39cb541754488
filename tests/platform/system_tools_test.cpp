/*
 * Runs the helpers for loopback exemptions, left-over TUN drivers and the route table against fake
 * shell scripts that take the place of the system tools. A test puts a script under the tool's
 * name, calls the helper through test::run and compares the result with the expected text and the
 * recorded command lines. The waits for these tools are shared by the whole process: SetUp
 * restores the real ones, and a test of a hanging tool has to shorten its wait before calling the
 * helper.
 */
#include <gtest/gtest.h>
#include <QFile>

#include "foundation/log.h"
#include "platform/fake_tools.h"
#include "platform/process_runner.h"
#include "platform/system_utils.h"
#include "platform/uwp_utils.h"
#include "platform/windows_tun_fix_utils.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

// Output as the Windows tools print it: CRLF line ends, headers, blank lines.
const QByteArray kExemptList =
    "\r\nList Loopback Exempted AppContainers\r\n\r\n"
    "[1] -----------------------------------------------------------------\r\n"
    "    Name: microsoft.windows.photos_8wekyb3d8bbwe\r\n"
    "    SID:  S-1-15-2-1111\r\n\r\n"
    "[2] -----------------------------------------------------------------\r\n"
    "    Name: microsoft.windowsstore_8wekyb3d8bbwe\r\n"
    "    SID:  S-1-15-2-2222\r\n\r\n"
    "OK.\r\n";

// Three rows name WireGuard LLC, but the last has no columns and must be skipped, which leaves
// oem12.inf and oem15.inf. The NVIDIA row belongs to another provider.
const QByteArray kDriverTable =
    "\r\nDeployment Image Servicing and Management tool\r\nVersion: 10.0.19041.844\r\n\r\n"
    "Published Name | Original File Name | Inbox | Class Name | Provider Name   | Date       | Version\r\n"
    "-------------- | ------------------ | ----- | ---------- | --------------- | ---------- | -------\r\n"
    "oem3.inf       | nvhda.inf          | No    | MEDIA      | NVIDIA          | 1/1/2021   | 1.3.38\r\n"
    "oem12.inf      | wintun.inf         | No    | Net        | WireGuard LLC   | 9/3/2021   | 0.14.1\r\n"
    "oem15.inf      | wintun.inf         | No    | Net        | WireGuard LLC   | 5/5/2022   | 0.14.1\r\n"
    "oem16.inf WireGuard LLC without columns\r\n"
    "\r\nThe operation completed successfully.\r\n";

class SystemToolsTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        // Tools that answer get the real waits, so a busy machine does not cut them; the tests of a
        // hanging tool shorten only the wait they are about (cutHangingAfterShortWait).
        ProcessRunner::resetForTest();
    }

    static constexpr int kHangMs = 800;  // texts give waits under a second in ms
    // Takes a pointer to member, so a test shortens exactly one wait and the others keep their
    // real length. Call it before the helper starts the tool.
    static void cutHangingAfterShortWait(int SystemToolTimeouts::*wait)
    {
        ProcessRunner::timeouts().*wait = kHangMs;
    }

    // A tool that writes its process id to "<name>.pid" and hangs; with `withHelper` it hangs in a
    // helper process it started, which holds the output open.
    void addHanging(const QString& name, bool withHelper = false) const
    {
        // The recorded id is that of the process that really sleeps. Without a helper, exec puts
        // sleep in the shell's place under the same id ($$); with one, $! is the id of the
        // background sleep and not of the waiting shell.
        const QByteArray pidFile = "\"$DIR/" + name.toUtf8() + ".pid\"";
        if (withHelper)
            tools.add(name, "sleep 60 &\necho $! > " + pidFile + "\nwait");
        else
            tools.add(name, "echo $$ > " + pidFile + "\nexec sleep 60");
    }
    // Gives 0 when the script has not written its id, so a caller can tell that apart from a real
    // process.
    qint64 pidOf(const QString& name) const
    {
        QFile f(tools.file(name + ".pid"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
    }

    test::FakeTools tools;
};

TEST_F(SystemToolsTest, ExemptionListIsReadFromTheToolsOutput)
{
    struct Case {
        const char* name;
        QByteArray output;
        QStringList sids;
    };
    // In the last row S-1-a is read first, the bare "SID:" is dropped, S-1-b is accepted without a
    // blank after the colon, and the second S-1-a is a repeat. The result is two SIDs in the order
    // of their first appearance.
    const std::vector<Case> cases = {
        {"two apps", kExemptList, {"S-1-15-2-1111", "S-1-15-2-2222"}},
        {"no apps", "\r\nList Loopback Exempted AppContainers\r\n\r\nOK.\r\n", {}},
        {"nothing printed", "", {}},
        {"repeats and a bare marker", "SID: S-1-a\nSID:\nSID:S-1-b\n  SID: S-1-a  \n", {"S-1-a", "S-1-b"}},
    };
    for (const Case& c : cases) {
        // Replaces the script of the previous row under the same name.
        tools.addPrinting("CheckNetIsolation", c.output);
        const auto result = test::run(UWPUtils::getNetIsolation());
        EXPECT_FALSE(result.error) << c.name;
        // The placeholder "unset" keeps a missing list apart from an empty one, which is a valid
        // answer.
        EXPECT_EQ(result.data.value_or(QStringList{"unset"}), c.sids) << c.name;
    }
    EXPECT_EQ(tools.calls().value(0), "CheckNetIsolation [loopbackexempt] [-s]");
}

TEST_F(SystemToolsTest, ExemptionsAreChangedOneSidAtATimeAndExitCodesAreIgnored)
{
    // The second SID is refused by the tool; the third still runs.
    tools.add("CheckNetIsolation", "case \"$3\" in *2222) echo refused; exit 5;; esac\necho OK.");
    // The script exits with 5 for the second SID, yet the result is no error and the third call
    // still follows.
    EXPECT_EQ(test::run(UWPUtils::SetNetIsolation({"S-1-15-2-1111", "S-1-15-2-2222", "S-1-15-2-3333"}, true)),
              std::nullopt);
    // With false the helper passes -d to remove the exemption, where true passes -a to add it.
    EXPECT_EQ(test::run(UWPUtils::SetNetIsolation({"S-1-15-2-1111"}, false)), std::nullopt);
    // Comparing the whole list fixes the order and shows one call for every SID.
    EXPECT_EQ(tools.calls(), (QStringList{"CheckNetIsolation [loopbackexempt] [-a] [-p=S-1-15-2-1111]",
                                          "CheckNetIsolation [loopbackexempt] [-a] [-p=S-1-15-2-2222]",
                                          "CheckNetIsolation [loopbackexempt] [-a] [-p=S-1-15-2-3333]",
                                          "CheckNetIsolation [loopbackexempt] [-d] [-p=S-1-15-2-1111]"}));
}

TEST_F(SystemToolsTest, ArgumentsReachTheToolUntouchedByAnyShell)
{
    tools.add("CheckNetIsolation", "echo OK.");
    // The %1 becomes the folder of the fake tools. A shell that interpreted this text would run
    // the touch and leave a file named pwned there.
    const QString hostile = QStringLiteral("S-1 \"x\" $(touch %1/pwned); `id` * 'q'").arg(tools.path());
    EXPECT_EQ(test::run(UWPUtils::SetNetIsolation({hostile}, true)), std::nullopt);
    // The text must arrive as part of a single argument, with quotes, blanks and the star
    // unchanged.
    EXPECT_EQ(tools.calls(), QStringList{"CheckNetIsolation [loopbackexempt] [-a] [-p=" + hostile + "]"});
    EXPECT_FALSE(QFile::exists(tools.file("pwned")));
}

TEST_F(SystemToolsTest, AToolThatCannotRunIsAnErrorText)
{
    // Nothing of these exists on PATH, which names only the empty fake folder.
    const QString missing = " is not available on this system";
    // A tool that is missing is reported as an error, in contrast to a tool that ran and returned
    // a failing exit code.
    const auto list = test::run(UWPUtils::getNetIsolation());
    ASSERT_TRUE(list.error);
    EXPECT_EQ(list.error->message, "CheckNetIsolation" + missing);
    EXPECT_EQ(test::run(UWPUtils::SetNetIsolation({"S-1-a", "S-1-b"}, true))->message,
              "CheckNetIsolation" + missing);
    EXPECT_EQ(test::run(WindowsTunFixUtils::getDriverList())->message, "dism" + missing);
    // The route table has no separate error channel: the message is returned in place of the
    // table.
    EXPECT_EQ(test::run(SystemUtils::getRouteTable()), SystemUtils::routeTableProgram() + missing);

    // Found but not executable: the start fails.
    tools.add("dism", "exit 0");
    // Takes away the right to execute, so the file is found on PATH but cannot be started.
    QFile::setPermissions(tools.file("dism"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const auto notStarted = test::run(WindowsTunFixUtils::getDriverList());
    ASSERT_TRUE(notStarted);
    // Only the tool's name at the start is compared, not the reason that follows it.
    EXPECT_TRUE(notStarted->message.startsWith("dism ")) << notStarted->message.toStdString();
}

TEST_F(SystemToolsTest, LeftOverTunDriversAreDeletedOneByOneAndLogged)
{
    // The log has to be open before the repair runs, because the last check reads app.log.
    ASSERT_EQ(Log::init(), std::nullopt);
    tools.addPrinting("dism", kDriverTable);
    // The second argument is the package name, so the answer shows which deletion a log line
    // belongs to.
    tools.add("pnputil.exe", "echo \"Driver package deleted successfully. ($2)\"");
    EXPECT_EQ(test::run(WindowsTunFixUtils::getDriverList()), std::nullopt);
    // One listing is followed by one deletion for each matching row, in the order of the table.
    EXPECT_EQ(tools.calls(), (QStringList{"dism [/online] [/get-drivers] [/format:table]",
                                          "pnputil.exe [/d] [oem12.inf]", "pnputil.exe [/d] [oem15.inf]"}));
    const QString row =
        "oem15.inf      | wintun.inf         | No    | Net        | WireGuard LLC   | "
        "5/5/2022   | 0.14.1";
    // The log line may reach the file later than the helper returns, so the check is repeated
    // until it appears.
    EXPECT_TRUE(test::waitUntil([&] {
        return readFile("app.log").contains(("WARNING try to fix [wintun: Failed to setup adapter] [" + row +
                                             "] Driver package deleted successfully. (oem15.inf)")
                                                .toUtf8());
    }));
}

TEST_F(SystemToolsTest, DriverTableRowsNeedTheMarkersAndTwoColumns)
{
    struct Case {
        const char* row;
        const char* published;  // nullptr: not a package of the TUN driver
    };
    // A row counts when it holds "oem", ".inf" and "WireGuard LLC" and is divided by bars. The
    // markers may stand anywhere in the row, and the name is whatever comes before the first bar.
    // The last row therefore matches through its second column and yields an empty name.
    const std::vector<Case> cases = {
        {"  oem7.inf | wintun.inf | No | Net | WireGuard LLC | 1/1/2022 | 0.14  ", "oem7.inf"},
        {"oem7.inf | wintun.inf | WireGuard, LLC", nullptr},
        {"oem7.sys | wintun.sys | WireGuard LLC", nullptr},
        {"drv7.inf | wintun.inf | WireGuard LLC", nullptr},
        {"oem7.inf WireGuard LLC", nullptr},
        {" | oem.inf | WireGuard LLC", ""},
    };
    for (const Case& c : cases) {
        const auto packages = WindowsTunFixUtils::parseDriverTable(QString::fromUtf8(c.row));
        if (!c.published) {
            EXPECT_TRUE(packages.isEmpty()) << c.row;
            continue;
        }
        ASSERT_EQ(packages.size(), 1) << c.row;
        EXPECT_EQ(packages[0].publishedName, c.published) << c.row;
        // The row is kept as printed, with only the blanks at both ends removed, since the log
        // quotes it.
        EXPECT_EQ(packages[0].line, QString::fromUtf8(c.row).trimmed());
    }
}

TEST_F(SystemToolsTest, AHangingDriverDeleteStopsTheRepair)
{
    cutHangingAfterShortWait(&SystemToolTimeouts::driverDeleteMs);
    tools.addPrinting("dism", kDriverTable);
    // The table offers two packages, so a repair that went on after the hang would show up as a
    // third recorded call, after dism and the first pnputil.exe.
    addHanging("pnputil.exe");
    const auto error = test::run(WindowsTunFixUtils::getDriverList());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "pnputil.exe did not finish within 800 ms");
    // The second package is not tried, and the hung tool is gone.
    EXPECT_EQ(tools.calls().size(), 2);
    // A killed process may take a moment to disappear, hence the wait.
    EXPECT_TRUE(test::waitUntil([&] { return test::processGone(pidOf("pnputil.exe")); }));
}

TEST_F(SystemToolsTest, RouteTableIsTheFirstNonEmptyOutput)
{
    struct Case {
        const char* name;
        QByteArray script;
        QString expected;
    };
    // Standard output wins if anything is left after trimming, otherwise the error output is used.
    // In "only errors" the output is just blanks, so the trimmed message is returned. Exit codes
    // and signals do not matter: a partial table is still shown.
    const std::vector<Case> cases = {
        {"table", "printf '\\n  default via 10.0.0.1 dev eth0\\n\\n'; echo noise >&2",
         "default via 10.0.0.1 dev eth0"},
        {"only errors", "printf '  \\n'; printf ' cannot read the table \\n' >&2; exit 2",
         "cannot read the table"},
        {"nothing", "exit 0", ""},
        {"failed with a table", "echo 'partial table'; exit 1", "partial table"},
        {"killed by a signal", "echo before; kill -9 $$", "before"},
    };
    for (const Case& c : cases) {
        tools.add(SystemUtils::routeTableProgram(), c.script);
        EXPECT_EQ(test::run(SystemUtils::getRouteTable()), c.expected) << c.name;
    }
    // Builds the recorder's format, in which every argument has its own brackets: arguments a and
    // b after a program p give "p [a] [b]".
    const QString expectedCall =
        SystemUtils::routeTableProgram() + " [" + SystemUtils::routeTableArguments().join("] [") + "]";
    EXPECT_EQ(tools.calls().value(0), expectedCall);
}

TEST_F(SystemToolsTest, AHangingRouteToolIsKilledAtTheTimeOut)
{
    cutHangingAfterShortWait(&SystemToolTimeouts::routeTableMs);
    // The second round is the harder one: the sleeping helper inherits the output, so ending only
    // the tool itself would leave the output open and the helper running.
    for (const bool withHelper : {false, true}) {
        addHanging(SystemUtils::routeTableProgram(), withHelper);
        EXPECT_EQ(test::run(SystemUtils::getRouteTable()),
                  SystemUtils::routeTableProgram() + " did not finish within 800 ms");
        // A helper that held the output open goes with the tool.
        const qint64 pid = pidOf(SystemUtils::routeTableProgram());
        // An id of 0 would mean that the script never recorded itself, and the wait below would
        // then prove nothing.
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(test::waitUntil([&] { return test::processGone(pid); })) << withHelper;
    }
    // The shortened wait stays in force until the reset, which brings back the default of 10000
    // ms.
    EXPECT_EQ(ProcessRunner::timeouts().routeTableMs, kHangMs);
    ProcessRunner::resetForTest();
    EXPECT_EQ(ProcessRunner::timeouts().routeTableMs, 10000);
}

TEST_F(SystemToolsTest, ToolsGetNoInputToWaitFor)
{
    // A tool that reads its input ends at once instead of waiting for a console.
    tools.add("CheckNetIsolation", "cat; echo 'SID: S-1-after-input'");
    // Here cat copies its input until the end. It finishes at once only because the input is
    // already closed or empty.
    const auto result = test::run(UWPUtils::getNetIsolation());
    ASSERT_FALSE(result.error);
    // The SID is printed after cat, so finding it shows that the script got past reading its
    // input.
    EXPECT_EQ(*result.data, QStringList{"S-1-after-input"});
}

}  // namespace
