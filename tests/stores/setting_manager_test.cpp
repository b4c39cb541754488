/*
 * Runs the shared settings manager against real files in a temporary profile folder, covering
 * start, load, save and reset. A start reads the stored file, fills in language and region from
 * the device where needed, sets the app locale and writes the file back; damaged input is copied
 * aside first. Manager and locale state is shared across the process, so the fixture clears it
 * around each test, and tests that start several times clear it between rounds. The
 * overlapping-save test swaps the file writer for one that waits on a signal, which lets it hold a
 * write open at a chosen moment.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <nlohmann/json.hpp>

#include "foundation/path_utils.h"
#include "i18n/app_locale.h"
#include "i18n/locale_settings.h"
#include "stores/setting_manager.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

// Holds a write open until the test lets it go.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // The class is declared in a .cpp file, so the .moc include at the end is needed to supply
    // this signal's definition.
    void opened();
};

// Must point to a live gate before the held writer runs, since the writer waits on it without a
// null check.
Gate* gGate = nullptr;
// Holds the JSON of each write that has started, including one still waiting at the gate.
QList<Json> gWrites;

// Takes its arguments by value because it suspends, and a reference could outlive what it refers
// to. The JSON is recorded before the wait, so the list grows as soon as a write begins. The empty
// optional reports success.
QCoro::Task<std::optional<QString>> heldWriter(QString, Json json)
{
    gWrites.append(json);
    co_await qCoro(gGate, &Gate::opened);
    co_return std::nullopt;
}

// Gives each test an empty folder, cleared shared state and an en-US device, so results do not
// depend on the language of the machine. The base class sets up first and tears down last, which
// keeps the folder in place while the manager is being cleared.
class SettingManagerTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        SettingManager::resetForTest();
        LocaleSettings::instance().resetForTest();
        setDevice("en-US");
    }
    void TearDown() override
    {
        SettingManager::resetForTest();
        LocaleSettings::instance().resetForTest();
        AppLocaleUtils::setDeviceLocaleSourceForTest({});
        TempProfileDir::TearDown();
    }

    static void setDevice(const QString& tag)
    {
        // Captures the tag by copy, because the source is called after this function has returned.
        AppLocaleUtils::setDeviceLocaleSourceForTest([tag] { return DeviceLocale::fromTag(tag); });
    }

    Json writtenFile() const
    {
        return Json::parse(readFile(QStringLiteral("zelvin_setting.json")).toStdString());
    }

    // Returns bare file names, so callers go through file() or readFile() to reach the contents.
    // The pattern leaves the ending open because it is not a fixed text.
    QStringList brokenCopies() const
    {
        return QDir(path()).entryList({QStringLiteral("zelvin_setting.json.broken-*")}, QDir::Files);
    }
};

}  // namespace

TEST_F(SettingManagerTest, FirstStartTakesLanguageAndRegionFromTheDevice)
{
    struct Case {
        QString device;
        QString language;
        QString region;
        AppLocale locale;
    };
    // Language and region are settled separately. "xx-BR" has no supported language and gives en
    // but keeps BR, while "de" keeps its language and takes US as its region.
    const std::vector<Case> cases{
        {"en-US", "en", "US", AppLocale::en}, {"zh-CN", "zh-CN", "CN", AppLocale::zhCn},
        {"de-DE", "de", "DE", AppLocale::de}, {"de", "de", "US", AppLocale::de},  // no country on the device
        {"xx-BR", "en", "BR", AppLocale::en},
    };
    for (const Case& c : cases) {
        // Without both resets and the removal, the second round would meet the state and file of
        // the first and would no longer be a first start.
        SettingManager::resetForTest();
        LocaleSettings::instance().resetForTest();
        QFile::remove(file("zelvin_setting.json"));
        setDevice(c.device);

        test::run(SettingManager::init());
        const SettingConfig& config = SettingManager::getConfig();
        EXPECT_EQ(config.language_tag, c.language) << c.device.toStdString();
        EXPECT_EQ(config.region_code, c.region) << c.device.toStdString();
        EXPECT_EQ(LocaleSettings::instance().currentLocale(), c.locale) << c.device.toStdString();
        // The country-name tag follows the current language with an underscore, so zh-CN becomes
        // zh_CN. The copy is needed because replace changes the string in place and the case is
        // const.
        EXPECT_EQ(SettingConfig::languageTagForCountry(), QString(c.language).replace('-', '_'));
        // Written at once, with every key.
        const Json written = writtenFile();
        EXPECT_EQ(written.size(), 43u);
        EXPECT_EQ(written["language_tag"], c.language.toStdString());
        EXPECT_EQ(written["region_code"], c.region.toStdString());
    }
}

TEST_F(SettingManagerTest, StoredLanguageAndRegionAreKeptOrMended)
{
    struct Case {
        const char* stored;
        QString language;
        QString region;
        AppLocale locale;
    };
    // An unknown language is replaced without touching the region: "klingon" with RU gives en and
    // RU. "zh_CN" is unknown too, since tags are matched with a hyphen, and its missing region
    // comes from the en-US device.
    const std::vector<Case> cases{
        {R"({"language_tag":"de","region_code":"cn"})", "de", "cn", AppLocale::de},
        {R"({"language_tag":"zh-TW","region_code":"TW"})", "zh-TW", "TW", AppLocale::zhTw},
        {R"({"language_tag":"klingon","region_code":"RU"})", "en", "RU", AppLocale::en},
        {R"({"language_tag":"zh_CN"})", "en", "US", AppLocale::en},
    };
    for (const Case& c : cases) {
        SettingManager::resetForTest();
        LocaleSettings::instance().resetForTest();
        writeFile("zelvin_setting.json", c.stored);

        test::run(SettingManager::init());
        const SettingConfig& config = SettingManager::getConfig();
        EXPECT_EQ(config.language_tag, c.language) << c.stored;
        EXPECT_EQ(config.region_code, c.region) << c.stored;
        EXPECT_EQ(LocaleSettings::instance().currentLocale(), c.locale) << c.stored;
    }
    // A region kept as stored ("cn") names no country record, so the first one stands in.
    EXPECT_TRUE(brokenCopies().isEmpty());
}

TEST_F(SettingManagerTest, EveryStartRewritesTheFileWithoutEarlierKeys)
{
    // Mixes earlier keys with an out-of-range number, so one start must both convert and correct:
    // the flat tun switch becomes a section, enable_ipv6 becomes prefer_ipv4, and 60 becomes 15.
    writeFile("zelvin_setting.json",
              R"({"language_tag":"en","region_code":"US","tun":true,"tun_stack":"system","enable_ipv6":true,
                  "url_test_timeout":60})");
    test::run(SettingManager::init());
    const Json written = writtenFile();
    EXPECT_EQ(written.size(), 43u);
    EXPECT_FALSE(written.contains("tun_stack"));
    EXPECT_FALSE(written.contains("enable_ipv6"));
    EXPECT_EQ(written["tun"]["enable"], true);
    EXPECT_EQ(written["tun"]["stack"], "system");
    EXPECT_EQ(written["ip_strategy"], "prefer_ipv4");
    EXPECT_EQ(written["url_test_timeout"], 15);
    // The file can hold account data such as the WebDAV password, so other users must not be able
    // to read it.
    EXPECT_TRUE(test::isOwnerOnly(file("zelvin_setting.json")));

    // A second start with nothing to change still writes (the text stays the same).
    const QByteArray before = readFile("zelvin_setting.json");
    QFile::remove(file("zelvin_setting.json"));
    writeFile("zelvin_setting.json", before);
    // Drops the state in memory, so the second start has to take its values from the file.
    SettingManager::resetForTest();
    test::run(SettingManager::init());
    EXPECT_EQ(readFile("zelvin_setting.json"), before);
}

TEST_F(SettingManagerTest, BrokenFileKeepsWhatWasReadAndIsCopiedAside)
{
    // Reading stops at novice, whose value is a text. The port and proxy_all come later and stay
    // at 3067 and false, so the rewritten file loses the 5555 and only the copy still has it.
    const QByteArray broken =
        R"({"language_tag":"fr","region_code":"FR","novice":"yes","proxy":{"mixed_port":5555},"proxy_all":true})";
    writeFile("zelvin_setting.json", broken);

    test::run(SettingManager::init());
    const SettingConfig& config = SettingManager::getConfig();
    EXPECT_EQ(config.language_tag, "fr");
    EXPECT_EQ(config.region_code, "FR");
    EXPECT_FALSE(config.novice);
    EXPECT_EQ(config.proxy.mixed_port, 3067);
    EXPECT_FALSE(config.proxy_all);

    // The user's file survives beside the rewritten one.
    const QStringList copies = brokenCopies();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readFile(copies.front()), broken);
    EXPECT_TRUE(test::isOwnerOnly(file(copies.front())));
    EXPECT_EQ(writtenFile()["language_tag"], "fr");
    EXPECT_EQ(writtenFile()["novice"], false);
}

TEST_F(SettingManagerTest, UndecodableFilesGiveDefaultsAndACopy)
{
    // The contents are a text cut off midway, two valid JSON values that are not objects, and a
    // byte that is not valid UTF-8. A null file counts as damage here, although reading a null
    // value into a settings object is no fault.
    for (const QByteArray& content : {QByteArray("{\"novice\": tru"), QByteArray("[1]"), QByteArray("null"),
                                      QByteArray("{\"my_link\":\"\xff\"}")}) {
        SettingManager::resetForTest();
        // Removes the copies of earlier rounds, so the count of one below belongs to this content
        // alone.
        for (const QString& f : brokenCopies())
            QFile::remove(file(f));
        writeFile("zelvin_setting.json", content);
        test::run(SettingManager::init());
        EXPECT_FALSE(SettingManager::getConfig().novice);
        EXPECT_EQ(SettingManager::getConfig().language_tag, "en");
        EXPECT_EQ(brokenCopies().size(), 1) << content.toStdString();
        EXPECT_EQ(writtenFile().size(), 43u);
    }

    // An empty file gives the defaults, but it is damage (every save writes the file whole): kept aside.
    SettingManager::resetForTest();
    for (const QString& f : brokenCopies())
        QFile::remove(file(f));
    writeFile("zelvin_setting.json", "");
    test::run(SettingManager::init());
    EXPECT_EQ(brokenCopies().size(), 1);
    EXPECT_EQ(writtenFile().size(), 43u);
}

TEST_F(SettingManagerTest, LocalBackgroundImageThatHasGoneIsForgotten)
{
    writeFile("bg.png", "png");
    // Builds a file holding just the image type and path, leaving the other settings to their
    // defaults.
    const auto stored = [&](const QString& image) {
        Json j = Json::object();
        j["ui_screen"] = {{"background_image_type", "local"},
                          {"background_image_local", image.toStdString()}};
        return QByteArray::fromStdString(j.dump());
    };

    writeFile("zelvin_setting.json", stored(file("bg.png")));
    SettingManager::load();
    EXPECT_EQ(SettingManager::getConfig().ui_screen.background_image_local, file("bg.png"));

    // Loads again without a reset, so the path of the existing image is still in memory and must
    // be replaced by an empty one, not kept.
    writeFile("zelvin_setting.json", stored(file("gone.png")));
    SettingManager::load();
    EXPECT_EQ(SettingManager::getConfig().ui_screen.background_image_local, "");
}

TEST_F(SettingManagerTest, SaveAskedWhileWritingRunsOnceMoreWithTheNewState)
{
    // Declared before the save tasks, so it is destroyed after them and no waiting writer is left
    // with a dead gate.
    Gate gate;
    gGate = &gate;
    gWrites.clear();
    SettingManager::setWriterForTest(&heldWriter);

    SettingConfig& config = SettingManager::getConfig();
    config.novice = false;
    // A QCoro task runs at once up to its first real wait, so the writer has already recorded its
    // JSON when save returns.
    QCoro::Task<> first = SettingManager::save();
    ASSERT_EQ(gWrites.size(), 1);

    // Two more requests while the first write is open: one further write, with the newest state.
    config.novice = true;
    QCoro::Task<> second = SettingManager::save();
    config.proxy_all = true;
    QCoro::Task<> third = SettingManager::save();
    EXPECT_EQ(gWrites.size(), 1);
    EXPECT_FALSE(second.isReady());

    Q_EMIT gate.opened();
    // Waits on the event loop because the follow-up write need not start inside the emit.
    ASSERT_TRUE(test::waitUntil([] { return gWrites.size() == 2; }));
    // novice was changed while this write was open, so false shows that the JSON was taken when
    // the write began.
    EXPECT_EQ(gWrites[0]["novice"], false);
    EXPECT_EQ(gWrites[1]["novice"], true);
    EXPECT_EQ(gWrites[1]["proxy_all"], true);
    // Nobody is done before the state of their call is written.
    EXPECT_FALSE(first.isReady());
    EXPECT_FALSE(second.isReady());
    EXPECT_FALSE(third.isReady());

    Q_EMIT gate.opened();
    // All three calls finish after the second write, including the first, whose own state was
    // already in the first write.
    ASSERT_TRUE(test::waitUntil([&] { return first.isReady() && second.isReady() && third.isReady(); }));
    EXPECT_EQ(gWrites.size(), 2);

    // Idle again: the next save writes at once.
    QCoro::Task<> fourth = SettingManager::save();
    EXPECT_EQ(gWrites.size(), 3);
    Q_EMIT gate.opened();
    // Lets the last save finish before its task and the local gate go out of scope.
    ASSERT_TRUE(test::waitUntil([&] { return fourth.isReady(); }));
    gGate = nullptr;
}

TEST_F(SettingManagerTest, FailedWriteKeepsTheSettingsInMemory)
{
    // A folder where the file should be: the write fails, nothing is thrown, nothing is lost.
    ASSERT_TRUE(QDir(path()).mkdir(QStringLiteral("zelvin_setting.json")));
    SettingManager::getConfig().novice = true;
    // Returns normally although the write cannot succeed; a failed save does not reach the caller
    // as an exception.
    test::run(SettingManager::save());
    EXPECT_TRUE(SettingManager::getConfig().novice);
    // The folder must still be there: a save may not remove what blocks its path.
    EXPECT_TRUE(QFileInfo(file("zelvin_setting.json")).isDir());
}

TEST_F(SettingManagerTest, ResetKeepsTheSameObject)
{
    SettingConfig& config = SettingManager::getConfig();
    config.webdav.user = "me";
    config.language_tag = "de";
    config.novice = true;
    SettingManager::reset();
    // The reset changes the object in place. Code that holds a reference from getConfig therefore
    // stays valid and sees the new values.
    EXPECT_EQ(&SettingManager::getConfig(), &config);
    EXPECT_EQ(config.webdav.user, "me");
    EXPECT_EQ(config.language_tag, "de");
    EXPECT_FALSE(config.novice);
}

#include "setting_manager_test.moc"
