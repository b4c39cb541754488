#include "stores/store_file.h"

#include "foundation/clock.h"
#include "foundation/path_utils.h"
#include "support/temp_profile_dir.h"

#include <gtest/gtest.h>
#include <QDir>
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
