#include "stores/store_file.h"

#include "foundation/clock.h"
#include "foundation/path_utils.h"
#include "stores/server_manager.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QUuid>
#include <nlohmann/json.hpp>

namespace {

class StoreFileTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        Clock::setSource([] {
            LocalTime t;
            t.usecSinceEpoch = 1780880707123456LL;  // 2026-06-08 01:05:07 UTC
            t.offsetSeconds = 0;
            return t;
        });
    }
    void TearDown() override
    {
        Clock::reset();
        TempProfileDir::TearDown();
    }
};

TEST_F(StoreFileTest, StoreTextIsReadAsJsonOrNamesItsFault)
{
    // Every save writes a store whole, so an empty text is damage.
    struct Case {
        QByteArray content;
        const char* errorStart;  // null: read without fault
    };
    const std::vector<Case> cases{
        {"", "the file is empty"},
        {R"({"a":1})", nullptr},
        {"{\"a\":\"\xff\"}", "the file is not valid UTF-8"},
        {R"({"password":"s3cret")", "parse error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        writeFile(QStringLiteral("store.json"), c.content);
        std::optional<Json> json;
        const auto error = StoreFile::readJson(file(QStringLiteral("store.json")), json);
        EXPECT_EQ(json.has_value(), !c.errorStart && !c.content.isEmpty());
        ASSERT_EQ(error.has_value(), c.errorStart != nullptr);
        if (error) {
            EXPECT_TRUE(error->startsWith(QLatin1String(c.errorStart))) << error->toStdString();
            EXPECT_FALSE(error->contains(QStringLiteral("s3cret")));
        }
    }

    std::optional<Json> json;
    const auto missing = StoreFile::readJson(file(QStringLiteral("missing.json")), json);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->startsWith(QStringLiteral("open "))) << missing->toStdString();
}

TEST_F(StoreFileTest, ADamagedFileIsSetAsideOnceWithAFreshNameEachTime)
{
    static QString target;
    target = file(QStringLiteral("zelvin_subscribe.json"));
    StoreFile store([] { return target; });
    writeFile(QStringLiteral("zelvin_subscribe.json"), "first");

    // Not marked: written over without a copy.
    EXPECT_FALSE(store.write(Json::object(), QStringLiteral("test")));
    EXPECT_TRUE(QDir(path()).entryList({QStringLiteral("*.broken*")}).isEmpty());

    const QString base = QStringLiteral("zelvin_subscribe.json.broken-20260608-010507");
    for (const QString& expected : {base, base + QStringLiteral("-2"), base + QStringLiteral("-3")}) {
        writeFile(QStringLiteral("zelvin_subscribe.json"), expected.toUtf8());
        store.markDamaged();
        EXPECT_FALSE(store.write(Json::object({{"k", 1}}), QStringLiteral("test")));
        EXPECT_FALSE(store.needsSetAside());
        EXPECT_EQ(readFile(expected), expected.toUtf8());
        EXPECT_TRUE(test::isOwnerOnly(file(expected)));
    }
    EXPECT_EQ(QDir(path()).entryList({QStringLiteral("*.broken*")}).size(), 3);
    EXPECT_TRUE(test::isOwnerOnly(target));

    // A mark with no file to keep copies nothing.
    QFile::remove(target);
    store.markDamaged();
    store.setAsideIfDamaged(QStringLiteral("test"));
    EXPECT_FALSE(store.needsSetAside());
    EXPECT_EQ(QDir(path()).entryList({QStringLiteral("*.broken*")}).size(), 3);
}

}  // namespace

namespace {

// The name the atomic save of `target` gives its temporary file, as the writer itself picks it. Where the
// file system takes unnamed files the writer uses one (and a kill leaves nothing); the named form is
// then the one it falls back to elsewhere.
QString saveTemporaryNameOf(const QString& target)
{
    const QDir dir = QFileInfo(target).dir();
    const QStringList before = dir.entryList(QDir::Files | QDir::Hidden);
    QSaveFile save(target);
    if (!save.open(QIODevice::WriteOnly))
        return {};
    QString name;
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden))
        if (!before.contains(entry))
            name = entry;
    save.cancelWriting();
    return name.isEmpty() ? QFileInfo(target).fileName() + QStringLiteral(".Ab12Cd") : name;
}

}  // namespace

// A start finds what writes cut short by a kill left: a save's temporary file beside its store, and in the
// cache folder a download's body, its temporary file and an upload on its way in. They go; what this run
// is writing stays, and so do the user's own files.
TEST_F(StoreFileTest, AStartRemovesWhatKilledWritesLeftAndNothingElse)
{
    const QDir profile(path());
    const QDir cache(PathUtils::cacheDir());
    const QString settingsTemporary = saveTemporaryNameOf(PathUtils::settingFilePath());
    ASSERT_FALSE(settingsTemporary.isEmpty());
    const QString archiveTemporary =
        saveTemporaryNameOf(cache.filePath(QStringLiteral("Zelvin_x.backup.zip")));
    ASSERT_FALSE(archiveTemporary.isEmpty());
    QString uploadTemporary;
    {
        QTemporaryFile upload(cache.filePath(QStringLiteral("lan-upload-XXXXXX")));
        ASSERT_TRUE(upload.open());
        uploadTemporary = QFileInfo(upload.fileName()).fileName();
    }
    const QString body = QUuid::createUuid().toString(QUuid::WithoutBraces);

    struct Case {
        QString file;
        bool earlierRun;
        bool removed;
    };
    const Case cases[] = {
        {profile.filePath(settingsTemporary), true, true},
        {cache.filePath(archiveTemporary), true, true},
        {cache.filePath(uploadTemporary), true, true},
        {cache.filePath(body), true, true},
        {cache.filePath(body + QStringLiteral(".a1B2c3")), true, true},
        // This run's save is still being written.
        {profile.filePath(QStringLiteral("zelvin_subscribe.json.Zz9Yy8")), false, false},
        // The user's.
        {profile.filePath(QStringLiteral("my-servers.json.backup")), true, false},
        {profile.filePath(QStringLiteral("zelvin_setting.json.broken-20260101-000000")), true, false},
        {cache.filePath(QStringLiteral("notes.txt")), true, false},
    };
    const QDateTime earlier = QDateTime::currentDateTimeUtc().addDays(-1);
    for (const Case& c : cases) {
        QFile f(c.file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << c.file.toStdString();
        f.write("{\"half");
        f.flush();
        if (c.earlierRun) {
            ASSERT_TRUE(f.setFileTime(earlier, QFileDevice::FileModificationTime));
        }
    }

    test::run(ServerManager::init());
    test::run(ServerManager::uninit());
    for (const Case& c : cases)
        EXPECT_EQ(QFile::exists(c.file), !c.removed) << c.file.toStdString();
}
