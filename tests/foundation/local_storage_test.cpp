/*
 * Drives the key-value store through its static read and write calls and compares the results with
 * the JSON file in a temporary folder. The store keeps its values in memory as well as on disk, so
 * a test that changes the file directly must do so before the first successful load or it sees the
 * older values. Failures come back as an optional text from write, while a failed read gives no
 * value.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "foundation/local_storage.h"
#include "foundation/log.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

class LocalStorageTest : public test::TempProfileDir {};

TEST_F(LocalStorageTest, WritesTheWholeStoreOwnerOnlyAndReadsItBack)
{
    EXPECT_EQ(LocalStorage::read("userAgreementAgreedKey"), std::nullopt);
    EXPECT_EQ(LocalStorage::write("userAgreementAgreedKey", "true"), std::nullopt);
    EXPECT_EQ(LocalStorage::write("other", "x"), std::nullopt);
    EXPECT_EQ(readFile("zelvin_storage.json"),
              QByteArray("{\n  \"userAgreementAgreedKey\": \"true\",\n  \"other\": \"x\"\n}"));
    EXPECT_TRUE(test::isOwnerOnly(file("zelvin_storage.json")));

    // Drops what is held in memory, so the next read can only get its value from the file just
    // written.
    LocalStorage::resetForTest();
    EXPECT_EQ(LocalStorage::read("userAgreementAgreedKey"), QString("true"));
}

TEST_F(LocalStorageTest, AnEmptyFileIsReadAgainUntilItHoldsText)
{
    writeFile("zelvin_storage.json", "");
    // An empty file does not count as loaded, so the text written next is still picked up without
    // a reset.
    EXPECT_EQ(LocalStorage::read("userAgreementAgreedKey"), std::nullopt);
    writeFile("zelvin_storage.json", R"({"userAgreementAgreedKey":"true","n":5})");
    EXPECT_EQ(LocalStorage::read("userAgreementAgreedKey"), QString("true"));
    // The file holds the number 5 under this key; only text values are returned.
    EXPECT_EQ(LocalStorage::read("n"), std::nullopt);

    // Once loaded, the file is not read again.
    writeFile("zelvin_storage.json", R"({})");
    EXPECT_EQ(LocalStorage::read("userAgreementAgreedKey"), QString("true"));
}

TEST_F(LocalStorageTest, ABrokenFileWarnsWithoutItsContentAndStartsEmpty)
{
    ASSERT_EQ(Log::init(), std::nullopt);
    writeFile("zelvin_storage.json", R"({"userAgreementAgreedKey":"secret-ish" oops)");
    EXPECT_EQ(LocalStorage::read("userAgreementAgreedKey"), std::nullopt);
    ASSERT_TRUE(
        test::waitUntil([&] { return readFile("app.log").contains("LocalStorage.load exception "); }));
    EXPECT_FALSE(readFile("app.log").contains("secret-ish"));
}

// A file far beyond a few keys is not read, and the few keys of this run are not written over it.
TEST_F(LocalStorageTest, AFileAboveTheCapIsNotReadAndNotReplaced)
{
    {
        QFile f(file("zelvin_storage.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"userAgreementAgreedKey": "true", "pad": ")");
        // Growing the file to 5 MiB leaves the opening text in place, so the last check can tell
        // an untouched file from a rewritten one.
        ASSERT_TRUE(f.resize(5LL * 1024 * 1024));  // sparse: costs no disk
    }
    EXPECT_EQ(LocalStorage::read("userAgreementAgreedKey"), std::nullopt);
    const auto error = LocalStorage::write("other", "x");
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains("larger than")) << error->toStdString();
    // The write reported an error, yet the value stays readable from memory.
    EXPECT_EQ(LocalStorage::read("other"), QString("x"));
    EXPECT_EQ(QFileInfo(file("zelvin_storage.json")).size(), 5LL * 1024 * 1024);
    EXPECT_TRUE(readFile("zelvin_storage.json").startsWith(R"({"userAgreementAgreedKey": "true", "pad": ")"));
}

TEST_F(LocalStorageTest, AWriteErrorReachesTheCaller)
{
    // A folder under the file's name makes the write fail.
    ASSERT_TRUE(QDir().mkpath(file("zelvin_storage.json")));
    const auto error = LocalStorage::write("userAgreementAgreedKey", "true");
    EXPECT_TRUE(error.has_value());
    // The value still answers for this run.
    EXPECT_EQ(LocalStorage::read("userAgreementAgreedKey"), QString("true"));
}

}  // namespace
