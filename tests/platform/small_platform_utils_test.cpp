/*
 * Checks the accessibility switch, the cached system version, the delayed window hide, the
 * agreement loader and the image cache on top of a temporary profile. Conditions are planted
 * through hooks, replacement objects or real files; the static helpers then run, and their results
 * are read back from return values, the registry or the disk. Much of the state behind these
 * helpers is shared by the whole process, so steps within a test build on earlier ones and resets
 * have to come at the right point.
 */
#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include "foundation/path_utils.h"
#include "platform/accessibility_utils.h"
#include "platform/assets_utils.h"
#include "platform/move_to_background_utils.h"
#include "platform/network_image_cache.h"
#include "platform/os_version.h"
#include "platform/registry.h"
#include "platform/version_helper.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

// Answers with the version given at construction, so the result does not depend on the machine
// running the test. OsVersion::setForTest takes it over as a unique_ptr.
class FixedOsVersion : public OsVersion {
public:
    explicit FixedOsVersion(OsVersionInfo info) : info_(std::move(info)) {}
    OsVersionInfo info() const override { return info_; }

private:
    OsVersionInfo info_;
};

class SmallPlatformUtilsTest : public test::TempProfileDir {
protected:
    // Reads the registry directly instead of asking AccessibilityUtils, so a test sees the stored
    // type as well as the number. The optional is empty when the value does not exist.
    static std::optional<RegistryValue> accessibilityValue()
    {
        return Registry::currentUser().value("Software\\Zelvin", "accessibility");
    }
};

TEST_F(SmallPlatformUtilsTest, AccessibilitySwitchReachesTheHostMemoryAndRegistry)
{
    QList<bool> disabledCalls;
    // The hook is told whether accessibility is disabled, the inverse of the setter's argument:
    // enabling reports false and disabling reports true, which gives {false, true} at the end.
    AccessibilityUtils::setAccessibilityDisabledHook([&](bool disabled) { disabledCalls.append(disabled); });
    EXPECT_FALSE(AccessibilityUtils::isAnnouncing());
    EXPECT_FALSE(AccessibilityUtils::getAccessibilityEnabled());

    AccessibilityUtils::setAccessibilityEnabled(true);
    EXPECT_TRUE(AccessibilityUtils::isAnnouncing());
    EXPECT_TRUE(AccessibilityUtils::getAccessibilityEnabled());
    // Stops the test if nothing was stored, because the next lines dereference the optional.
    ASSERT_TRUE(accessibilityValue());
    EXPECT_EQ(accessibilityValue()->type, RegistryValueType::dword);
    EXPECT_EQ(accessibilityValue()->data.toInt(), 1);

    AccessibilityUtils::setAccessibilityEnabled(false);
    EXPECT_FALSE(AccessibilityUtils::isAnnouncing());
    EXPECT_FALSE(AccessibilityUtils::getAccessibilityEnabled());
    // Switching off stores 0 and keeps the value in the registry.
    EXPECT_EQ(accessibilityValue()->data.toInt(), 0);
    EXPECT_EQ(disabledCalls, (QList<bool>{false, true}));

    // The switch is read as the number 1 only.
    for (const RegistryValue& v :
         {RegistryValue{RegistryValueType::string, "1"}, RegistryValue{RegistryValueType::dword, 2}}) {
        // The string "1" has the wrong type and the dword 2 the wrong number, so neither may read
        // as enabled.
        ASSERT_TRUE(Registry::currentUser().setValue("Software\\Zelvin", "accessibility", v));
        EXPECT_FALSE(AccessibilityUtils::getAccessibilityEnabled());
    }
}

TEST_F(SmallPlatformUtilsTest, AccessibilityIsStoredInPortableModeToo)
{
    // With the portable flag set, the switch must still land under the current user's registry
    // key.
    PathUtils::setProfileDirForTest(path(), true);
    AccessibilityUtils::setAccessibilityEnabled(true);
    EXPECT_TRUE(AccessibilityUtils::getAccessibilityEnabled());
    EXPECT_EQ(accessibilityValue()->data.toInt(), 1);
}

TEST_F(SmallPlatformUtilsTest, VersionIsReadOnceAndSharingNeedsBuild17763)
{
    struct Case {
        quint32 major;
        quint32 build;
        bool share;
    };
    // The first two rows sit on either side of the limit: 17762 may not share, 17763 may. Build
    // 9600 is an older system, and 0 stands for a version that could not be read.
    for (const Case& c :
         {Case{10, 17762, false}, Case{10, 17763, true}, Case{6, 9600, false}, Case{0, 0, false}}) {
        // Forgets the version read in the previous pass. Without this, instance() would keep
        // answering with the first row.
        VersionHelper::resetForTest();
        OsVersion::setForTest(
            std::make_unique<FixedOsVersion>(OsVersionInfo{c.major, 0, c.build, "Windows"}));
        const VersionHelper& v = VersionHelper::instance();
        EXPECT_EQ(v.majorVersion, c.major);
        EXPECT_EQ(v.buildNumber, c.build);
        EXPECT_EQ(v.shareSupported, c.share) << c.build;
    }
    // There is deliberately no VersionHelper reset here: the source now says 11, but the helper
    // still holds major version 0 from the last row, which shows that it reads only once.
    OsVersion::setForTest(std::make_unique<FixedOsVersion>(OsVersionInfo{11, 0, 22000, "Windows"}));
    EXPECT_EQ(VersionHelper::instance().majorVersion, 0u);

    // This machine is no Windows: its version is unreadable, which every version check lets pass.
    VersionHelper::resetForTest();
    // Both resets are needed: the one above forgets the cached reading, this one removes the fixed
    // version it would be read from again.
    OsVersion::resetForTest();
    EXPECT_EQ(VersionHelper::instance().majorVersion, 0u);
    EXPECT_FALSE(VersionHelper::instance().shareSupported);
}

TEST_F(SmallPlatformUtilsTest, MoveToBackgroundHidesTheWindowAfterTheDelay)
{
    int hidden = 0;
    MoveToBackgroundUtils::setHideWindowHook([&] { ++hidden; });
    MoveToBackgroundUtils::moveToBackground();
    test::spin();
    // The hide must still be pending after the event loop has run, so it waits for a delay and is
    // not merely queued.
    EXPECT_EQ(hidden, 0);
    EXPECT_TRUE(test::waitUntil([&] { return hidden == 1; }));

    // A reset cancels a pending hide; without a hook nothing happens.
    MoveToBackgroundUtils::moveToBackground();
    MoveToBackgroundUtils::resetForTest();
    int later = 0;
    // The reset also dropped the first hook, so a new one with its own counter is set. A hide left
    // over from before the reset would show up in one of the two counters.
    MoveToBackgroundUtils::setHideWindowHook([&] { ++later; });
    MoveToBackgroundUtils::moveToBackground();
    EXPECT_TRUE(test::waitUntil([&] { return later == 1; }));
    // Reaching 1 does not rule out a second hide, so the loop runs on a little before the final
    // counts.
    test::spin(50);
    EXPECT_EQ(later, 1);
    EXPECT_EQ(hidden, 1);
}

TEST_F(SmallPlatformUtilsTest, UserAgreementComesFromTheAssetFolder)
{
    const QString exeDir = platformPath() + "/exe";
    // The asset folder is derived from the program's folder, so moving the latter redirects the
    // loader.
    PathUtils::setExeDirForTest(exeDir);
    const QString txts = PathUtils::assetsDir() + "/txts";
    EXPECT_EQ(txts, exeDir + "/data/ui/assets/txts");
    QDir().mkpath(txts);

    EXPECT_TRUE(test::run(AssetsUtils::loadUserAgreement(false))
                    .startsWith("loading user_agreement_en.txt failed: "));
    QFile en(txts + "/user_agreement_en.txt");
    ASSERT_TRUE(en.open(QIODevice::WriteOnly));
    en.write("Terms of use\n");
    en.close();
    QFile cn(txts + "/user_agreement_cn.txt");
    ASSERT_TRUE(cn.open(QIODevice::WriteOnly));
    // These are the UTF-8 bytes of the four characters that the check below spells as escapes,
    // three bytes each, so the loader has to decode them.
    cn.write("\xe7\x94\xa8\xe6\x88\xb7\xe5\x8d\x8f\xe8\xae\xae\n");
    cn.close();
    EXPECT_EQ(test::run(AssetsUtils::loadUserAgreement(false)), "Terms of use\n");
    EXPECT_EQ(test::run(AssetsUtils::loadUserAgreement(true)),
              QString::fromUtf8("\u7528\u6237\u534f\u8bae\n"));

    ASSERT_TRUE(cn.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The byte 0xff cannot occur in UTF-8, so the load must fail instead of returning damaged
    // text.
    cn.write("\xff\xfe broken");
    cn.close();
    EXPECT_TRUE(
        test::run(AssetsUtils::loadUserAgreement(true)).startsWith("loading user_agreement_en.txt failed: "));
}

TEST_F(SmallPlatformUtilsTest, ImageCacheDropsOnlyItsOwnStaleEntries)
{
    const QString dir = path() + "/Documents/Zelvin";
    EXPECT_FALSE(NetworkImageCache::ready());
    EXPECT_EQ(NetworkImageCache::entryPath("https://example.org/bg.png"), "") << "no cache before init";
    ASSERT_EQ(NetworkImageCache::init(dir), std::nullopt);
    const QString entry = NetworkImageCache::entryPath("https://example.org/bg.png");
    // The slash makes sure that the entry lies inside the folder and not beside it under a similar
    // name.
    EXPECT_TRUE(entry.startsWith(dir + "/"));
    EXPECT_EQ(entry, NetworkImageCache::entryPath("https://example.org/bg.png")) << "stable per address";
    EXPECT_NE(entry, NetworkImageCache::entryPath("https://example.org/other.png"));

    const QString fresh = NetworkImageCache::entryPath("https://example.org/fresh.png");
    const QString usersOwn = dir + "/notes.txt";  // the documents folder is the user's
    for (const QString& file : {entry, fresh, usersOwn}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    const QDateTime eightDaysAgo = QDateTime::currentDateTime().addDays(-8);
    // The user's file is aged together with the entry, so only its not being a cache entry can
    // save it. The fresh entry keeps its current time.
    for (const QString& file : {entry, usersOwn}) {
        QFile f(file);
        // Setting a file time needs an open file, and ReadWrite opens it without emptying it.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(eightDaysAgo, QFileDevice::FileModificationTime));
    }
    // Stale entries are swept by init, so a second call on the same folder does the cleaning.
    ASSERT_EQ(NetworkImageCache::init(dir), std::nullopt);
    EXPECT_FALSE(QFile::exists(entry)) << "older than a week";
    EXPECT_TRUE(QFile::exists(fresh));
    EXPECT_TRUE(QFile::exists(usersOwn));

    // A file where the folder should be: the start goes on without the cache.
    QFile blocker(path() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto error = NetworkImageCache::init(path() + "/blocked");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith("cannot create "));
    // A failed init also ends the ready state that the earlier successful one had set.
    EXPECT_FALSE(NetworkImageCache::ready());
    NetworkImageCache::resetForTest();
}

}  // namespace
