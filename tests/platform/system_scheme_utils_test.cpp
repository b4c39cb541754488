/*
 * Registers and removes URL schemes and checks the places that must agree about them: the registry
 * keys, the desktop entry and the user's list of default handlers. Registering writes to these
 * places, unregistering takes the program's share out again, and _isRegistered and isUnclaimed
 * read them to decide who handles a scheme. The fixture supplies a temporary profile, a program
 * folder and a fake cache tool that records its calls. Several tests register first and then
 * change one place by hand, so the outcome shows what that place decides.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "foundation/app_directories.h"
#include "foundation/path_utils.h"
#include "platform/fake_tools.h"
#include "platform/process_runner.h"
#include "platform/registry.h"
#include "platform/system_scheme_utils.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

class SystemSchemeUtilsTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        // The base class has to run first, since platformPath() on the next line belongs to the
        // temporary profile it prepares.
        TempProfileDir::SetUp();
        // The blank in the folder name matters: it forces quotes in the Exec line and tests how
        // the command is split.
        exeDir = platformPath() + "/Program Files/Zelvin";
        QDir().mkpath(exeDir);
        PathUtils::setExeDirForTest(exeDir);
        // The fake tool only has to succeed; the tests look at the recorded calls.
        tools.add("update-desktop-database", "exit 0");
    }

    static std::optional<RegistryValue> value(const QString& key, const QString& name)
    {
        return Registry::currentUser().value(key, name);
    }
    // Returns an empty text when the entry cannot be opened, so a missing file fails the content
    // checks instead of stopping the test.
    static QString entry()
    {
        QFile f(entryPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Asked anew on every use because the path follows AppDirectories, which one test replaces
    // halfway.
    static QString entryPath() { return PathUtils::urlSchemeHandlerEntryPath(); }
    // Runs the registration to its result: an empty optional means success, otherwise it holds the
    // error text.
    static std::optional<QString> registerScheme(const QString& scheme)
    {
        return test::run(SystemSchemeUtils::register_(scheme));
    }

    QString exeDir;
    test::FakeTools tools;
};

TEST_F(SystemSchemeUtilsTest, RegisterWritesTheKeysAndTheDesktopEntry)
{
    EXPECT_EQ(entryPath(), userDataDir() + "/applications/zelvin-url-handler.desktop");
    for (const QString scheme : {"zelvin", "clash", "sing-box"}) {
        // Checked before registering too, so the true below can only come from this pass.
        EXPECT_FALSE(SystemSchemeUtils::_isRegistered(scheme)) << scheme.toStdString();
        EXPECT_EQ(registerScheme(scheme), std::nullopt);
        EXPECT_TRUE(SystemSchemeUtils::_isRegistered(scheme)) << scheme.toStdString();

        // Windows treats a class key as a URL scheme when this value exists. Its presence counts
        // and its text stays empty.
        const auto protocol = value("Software\\Classes\\" + scheme, "URL Protocol");
        ASSERT_TRUE(protocol);
        EXPECT_EQ(protocol->type, RegistryValueType::string);
        EXPECT_EQ(protocol->data.toString(), "");
        // The empty name addresses the default value of the key, which is where Windows looks for
        // the command.
        const auto command = value("Software\\Classes\\" + scheme + "\\shell\\open\\command", "");
        ASSERT_TRUE(command);
        // Both parts are quoted: the program path because it may hold blanks, and %1 so that the
        // link arrives as one argument.
        EXPECT_EQ(command->data.toString(), "\"" + exeDir + "/zelvin\" \"%1\"");
    }
    // One entry serves all three schemes, listed in the order they were registered, and %u is the
    // place where the launcher puts the link.
    EXPECT_EQ(entry(),
              "[Desktop Entry]\nType=Application\nName=Zelvin\nExec=\"" + exeDir +
                  "/zelvin\" %u\nTerminal=false\nNoDisplay=true\n"
                  "MimeType=x-scheme-handler/zelvin;x-scheme-handler/clash;x-scheme-handler/sing-box;\n");
    // The desktop's cache is refreshed for the entry's folder only.
    EXPECT_EQ(tools.calls().value(0), "update-desktop-database [" + userDataDir() + "/applications]");
}

TEST_F(SystemSchemeUtilsTest, UnregisterKeepsTheSchemeKeyAndTheOtherSchemes)
{
    ASSERT_EQ(registerScheme("zelvin"), std::nullopt);
    ASSERT_EQ(registerScheme("clash"), std::nullopt);

    EXPECT_EQ(SystemSchemeUtils::unregister("zelvin"), std::nullopt);
    EXPECT_FALSE(SystemSchemeUtils::_isRegistered("zelvin"));
    EXPECT_TRUE(SystemSchemeUtils::_isRegistered("clash"));
    // Only the command goes. The scheme's key and its URL Protocol value stay, as the next line
    // checks.
    EXPECT_FALSE(value("Software\\Classes\\zelvin\\shell\\open\\command", ""));
    EXPECT_TRUE(value("Software\\Classes\\zelvin", "URL Protocol"));
    // The text from "MimeType=" to the line end is compared, so clash must be the only scheme
    // left.
    EXPECT_TRUE(entry().contains("MimeType=x-scheme-handler/clash;\n")) << entry().toStdString();

    // Registering again after an unregister works; unregistering what is not registered is no error.
    EXPECT_EQ(registerScheme("zelvin"), std::nullopt);
    EXPECT_TRUE(SystemSchemeUtils::_isRegistered("zelvin"));
    // This scheme was never registered, so the call succeeds and must not refresh the cache
    // either, which the count at the end relies on.
    EXPECT_EQ(SystemSchemeUtils::unregister("sing-box"), std::nullopt);

    // The last scheme out takes the entry with it.
    EXPECT_EQ(SystemSchemeUtils::unregister("zelvin"), std::nullopt);
    EXPECT_EQ(SystemSchemeUtils::unregister("clash"), std::nullopt);
    EXPECT_FALSE(QFile::exists(entryPath()));
    // Six refreshes are expected: three registrations (zelvin, clash, zelvin again) and three
    // effective removals (zelvin twice, clash once). The sing-box call adds none. The wait allows
    // for a tool that is recorded only after the function has returned.
    EXPECT_TRUE(test::waitUntil([&] { return tools.calls().size() == 6; }))
        << tools.calls().join("\n").toStdString();
}

TEST_F(SystemSchemeUtilsTest, IsRegisteredReadsTheCommandOfTheKey)
{
    ASSERT_EQ(registerScheme("zelvin"), std::nullopt);
    const QString key = "Software\\Classes\\zelvin\\shell\\open\\command";
    struct Case {
        const char* name;
        RegistryValue command;
        bool registered;
    };
    // The program is recognised with or without quotes and in any letter case. In the unquoted row
    // the path itself holds a blank, so cutting the command at the first blank would yield only
    // ".../Program". The last row fails because a number is no command.
    const std::vector<Case> cases = {
        {"quoted", {RegistryValueType::string, "\"" + exeDir + "/zelvin\" \"%1\""}, true},
        {"unquoted", {RegistryValueType::string, exeDir + "/zelvin %1"}, true},
        {"other case", {RegistryValueType::string, "\"" + exeDir.toUpper() + "/ZELVIN\" \"%1\""}, true},
        {"another program", {RegistryValueType::string, "\"/opt/other/app\" \"%1\""}, false},
        {"a number", {RegistryValueType::dword, 1}, false},
    };
    for (const Case& c : cases) {
        // Only the command is replaced; the desktop entry from the registration above stays valid,
        // so the result depends on the command alone.
        ASSERT_TRUE(Registry::currentUser().setValue(key, "", c.command));
        EXPECT_EQ(SystemSchemeUtils::_isRegistered("zelvin"), c.registered) << c.name;
    }
    // The desktop consults the entry: without it the scheme does not reach the program.
    ASSERT_TRUE(QFile::remove(entryPath()));
    EXPECT_FALSE(SystemSchemeUtils::_isRegistered("zelvin"));
}

TEST_F(SystemSchemeUtilsTest, SchemesOutsideTheUrlSyntaxAreRefused)
{
    // A scheme is a letter followed by letters, digits, plus, minus or dot. The rows break this by
    // being empty, starting with a digit or holding another character. A backslash would lead into
    // a different registry key, and a line break would start a new line in the desktop entry.
    for (const QString scheme :
         {"", "zel\\vin", "..\\..\\Run", "a/b", "1abc", "a b", "x;y\nExec=evil", "zelvin\n"}) {
        const auto error = registerScheme(scheme);
        ASSERT_TRUE(error) << scheme.toStdString();
        EXPECT_EQ(*error, "invalid URL scheme: " + scheme);
        // Unregistering applies the same rule and returns the same text.
        EXPECT_EQ(SystemSchemeUtils::unregister(scheme), error);
        EXPECT_FALSE(SystemSchemeUtils::_isRegistered(scheme));
    }
    // The scheme is checked before anything is written, so not even the registry file has been
    // created.
    EXPECT_FALSE(QFile::exists(registryFile()));
    EXPECT_FALSE(QFile::exists(entryPath()));
}

TEST_F(SystemSchemeUtilsTest, ExecLineQuotesOnlyAPathThatNeedsIt)
{
    // Followed through both steps, a quote in the path becomes \" and then \\" in the file, while
    // a single backslash becomes two and then four. The C++ literals below double every backslash
    // once more.
    const struct {
        const char* name;
        QString dir;
        QString exec;  // the line as the file holds it
    } cases[] = {
        // A plain path stays one bare word, which every launcher splits the same way.
        {"plain", platformPath() + "/opt/zelvin-1.2", platformPath() + "/opt/zelvin-1.2/zelvin %u"},
        {"percent only", platformPath() + "/50%", platformPath() + "/50%%/zelvin %u"},
        {"blank", platformPath() + "/Program Files", "\"" + platformPath() + "/Program Files/zelvin\" %u"},
        // Quoting escapes " ` $ \ with a backslash and doubles %; the string value then doubles every
        // backslash.
        {"reserved characters", platformPath() + "/a \"b\" $c `d` 50% e\\f",
         "\"" + platformPath() + "/a \\\\\"b\\\\\" \\\\$c \\\\`d\\\\` 50%% e\\\\\\\\f/zelvin\" %u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir().mkpath(c.dir);
        // The same scheme is registered again from a new folder, so each pass must replace the
        // Exec line of the one before.
        PathUtils::setExeDirForTest(c.dir);
        ASSERT_EQ(registerScheme("zelvin"), std::nullopt);
        // The line breaks on both sides make this a comparison of the whole line, so stray quotes
        // around a plain path would fail.
        EXPECT_TRUE(entry().contains("\nExec=" + c.exec + "\n")) << entry().toStdString();
        EXPECT_TRUE(SystemSchemeUtils::_isRegistered("zelvin"));
    }
}

// What a start may take: a scheme no program handles, or one whose default is the program's own entry.
// A default another entry holds, or another installed entry that takes the scheme, is the user's.
TEST_F(SystemSchemeUtilsTest, AStartTakesOnlySchemesNobodyElseHandles)
{
    const QString applications = QFileInfo(entryPath()).absolutePath();
    // Nothing is registered yet, so the folders may be absent, and QFile does not create them.
    QDir().mkpath(applications);
    QDir().mkpath(userConfigDir());
    // Only the [Default Applications] group of the user's list decides about defaults, so the same
    // line under [Added Associations] changes nothing. The clashx row guards against matching a
    // scheme by its beginning.
    const struct {
        const char* name;
        QByteArray defaults;  // the user's mimeapps.list
        QByteArray cache;     // mimeinfo.cache beside the program's entry
        bool unclaimed;
    } cases[] = {
        {"nothing set", "", "", true},
        {"another default", "[Default Applications]\nx-scheme-handler/clash=other.desktop;\n", "", false},
        {"another default in another group only",
         "[Added Associations]\nx-scheme-handler/clash=other.desktop;\n", "", true},
        {"the program's own default",
         "[Default Applications]\nx-scheme-handler/clash=zelvin-url-handler.desktop\n", "", true},
        {"another installed entry", "", "[MIME Cache]\nx-scheme-handler/clash=other.desktop;\n", false},
        {"another scheme's handler", "[Default Applications]\nx-scheme-handler/clashx=other.desktop;\n", "",
         true},
    };
    for (const auto& c : cases) {
        // Both files are written in every pass, even when the content is empty, because opening
        // for writing clears what the previous row left.
        for (const auto& [path, content] : {std::pair{userConfigDir() + "/mimeapps.list", c.defaults},
                                            std::pair{applications + "/mimeinfo.cache", c.cache}}) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        EXPECT_EQ(SystemSchemeUtils::isUnclaimed("clash"), c.unclaimed) << c.name;
    }
    // After the last row clash is still free, so the change to false below comes from this
    // registration.
    ASSERT_EQ(registerScheme("clash"), std::nullopt);
    EXPECT_FALSE(SystemSchemeUtils::isUnclaimed("clash")) << "registered: nothing to take";
}

TEST_F(SystemSchemeUtilsTest, TheDefaultHandlerListNamesTheEntryAndKeepsEveryOtherLine)
{
    const QString list = userConfigDir() + "/mimeapps.list";
    EXPECT_EQ(PathUtils::mimeAppsListPath(), list);
    QDir().mkpath(userConfigDir());
    // The defaults group stands between two others, so a new line has to be inserted in the middle
    // and not simply appended to the file.
    const QByteArray before =
        "[Added Associations]\n"
        "text/plain=editor.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "x-scheme-handler/clash=other-client.desktop;\n"
        "text/html=browser.desktop\n"
        "\n"
        "[Removed Associations]\n"
        "image/png=viewer.desktop;\n";
    ASSERT_EQ(registerScheme("clash"), std::nullopt);
    // Another program named as the default takes the links: the scheme is not registered.
    {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    EXPECT_FALSE(SystemSchemeUtils::_isRegistered("clash"));

    // An explicit registration takes the default back from the other program, unlike the check a
    // start makes with isUnclaimed.
    ASSERT_EQ(registerScheme("clash"), std::nullopt);
    ASSERT_EQ(registerScheme("zelvin"), std::nullopt);
    EXPECT_TRUE(SystemSchemeUtils::_isRegistered("clash"));
    EXPECT_TRUE(SystemSchemeUtils::_isRegistered("zelvin"));
    const auto read = [&] {
        QFile f(list);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // The clash line is replaced where it stood, while zelvin is added at the end of its group,
    // after the blank line and directly before the next header. All other lines keep their text
    // and order.
    EXPECT_EQ(read(),
              "[Added Associations]\n"
              "text/plain=editor.desktop;\n"
              "\n"
              "[Default Applications]\n"
              "x-scheme-handler/clash=zelvin-url-handler.desktop\n"
              "text/html=browser.desktop\n"
              "\n"
              "x-scheme-handler/zelvin=zelvin-url-handler.desktop\n"
              "[Removed Associations]\n"
              "image/png=viewer.desktop;\n");

    // Unregistering takes out the program's own defaults only.
    EXPECT_EQ(SystemSchemeUtils::unregister("zelvin"), std::nullopt);
    EXPECT_FALSE(read().contains("x-scheme-handler/zelvin"));
    // The default for clash belongs to the program too, but only the scheme being unregistered may
    // lose its line.
    EXPECT_TRUE(read().contains("x-scheme-handler/clash=zelvin-url-handler.desktop\n"));
    EXPECT_TRUE(read().startsWith("[Added Associations]\ntext/plain=editor.desktop;\n"));

    // A list without a defaults group gets one.
    QFile::remove(list);
    // The list was deleted just before, so registering has to create both the file and the group.
    // Only sing-box appears in it, since earlier schemes are not added again.
    ASSERT_EQ(registerScheme("sing-box"), std::nullopt);
    EXPECT_EQ(read(), "[Default Applications]\nx-scheme-handler/sing-box=zelvin-url-handler.desktop\n");
}

TEST_F(SystemSchemeUtilsTest, WithoutTheDesktopToolsOrFoldersTheRegistryStillHoldsTheScheme)
{
    // No cache tool: the entry is written, nothing fails and nothing is tried.
    QFile::remove(tools.file("update-desktop-database"));
    ASSERT_EQ(registerScheme("zelvin"), std::nullopt);
    EXPECT_TRUE(SystemSchemeUtils::_isRegistered("zelvin"));
    EXPECT_TRUE(tools.calls().isEmpty()) << tools.calls().join("\n").toStdString();

    // A platform without a user data folder has no entry to write or to consult.
    AppDirectories::setForTest(std::make_unique<FixedAppDirectories>(appSupportDir(), QString(), QString()));
    // An empty path is how the absence of a desktop entry is reported.
    EXPECT_EQ(entryPath(), "");
    EXPECT_EQ(registerScheme("clash"), std::nullopt);
    // With no entry to consult, the registry alone decides, for registering as well as for
    // removing.
    EXPECT_TRUE(SystemSchemeUtils::_isRegistered("clash"));
    EXPECT_EQ(SystemSchemeUtils::unregister("clash"), std::nullopt);
    EXPECT_FALSE(SystemSchemeUtils::_isRegistered("clash"));

    // A registry that cannot be written is the error.
    Registry::setCurrentUserForTest(std::make_unique<IniRegistry>(QString()));
    // The message names the full key of the command, so the reader can tell which write failed.
    EXPECT_EQ(registerScheme("zelvin"),
              "could not write the registry key Software\\Classes\\zelvin\\shell\\open\\command");
    // Unregistering an absent scheme is normally no error, but a registry that refuses the change
    // must still be reported.
    EXPECT_EQ(SystemSchemeUtils::unregister("zelvin"),
              "could not delete the registry key Software\\Classes\\zelvin\\shell\\open\\command");
}

}  // namespace
