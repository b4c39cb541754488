// A save that fails for a cause other than a full disk reaches the user too: once per store and cause,
// however many writes run into it, and the causes that came before the window are told once it shows.
#include <gtest/gtest.h>
#include <QDir>
#include <functional>

#include "foundation/error_reporter_utils.h"
#include "foundation/path_utils.h"
#include "stores/server_manager.h"
#include "stores/server_use.h"
#include "stores/setting_manager.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

class StoreSaveFailureTest : public test::TempProfileDir {};

TEST_F(StoreSaveFailureTest, AVanishedFolderIsToldOncePerStore)
{
    const QString folder = file(QStringLiteral("profile"));
    ASSERT_TRUE(QDir().mkpath(folder));
    PathUtils::setProfileDirForTest(folder);
    test::run(ServerManager::init());
    test::run(SettingManager::init());

    const std::function<void()> saves[] = {
        [] { test::run(ServerManager::saveServerConfig()); },
        [] { test::run(ServerManager::saveUse()); },
        [] { test::run(ServerManager::saveDiversionGroupConfig()); },
        [] { test::run(SettingManager::save()); },
    };
    // The folder goes while the program runs (a removed drive, another program's clean-up).
    ASSERT_TRUE(QDir(folder).removeRecursively());
    for (const auto& save : saves)
        save();

    QStringList told;
    ErrorReporterUtils::setSaveFailedHandler(
        [&](const QString& path, const QString& error) { told << path + QStringLiteral(": ") + error; });
    EXPECT_EQ(told.size(), 4) << told.join('\n').toStdString();
    for (const QString& store : {PathUtils::subscribeFilePath(), PathUtils::subscribeUseFilePath(),
                                 PathUtils::diversionGroupFilePath(), PathUtils::settingFilePath()})
        EXPECT_EQ(told.filter(store + QStringLiteral(": ")).size(), 1) << store.toStdString();

    // Every later write of the same cause is not told again.
    for (int i = 0; i < 3; ++i)
        for (const auto& save : saves)
            save();
    EXPECT_EQ(told.size(), 4);
    ErrorReporterUtils::setSaveFailedHandler(nullptr);
}

}  // namespace
