#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

#include "architecture/setting_change_check.h"
#include "architecture/source_scan.h"
#include "support/test_paths.h"

TEST(SettingChanges, ScreensChangeSettingsOnlyThroughTheKit)
{
    const QString screens = test::sourceDir() + QStringLiteral("/src/screens");
    ASSERT_TRUE(QDir(screens).exists());
    const auto found = settingchange::handMadeChanges(screens);
    EXPECT_TRUE(found.empty()) << scan::describe(found).toStdString();
}

TEST(SettingChanges, APlantedFlagOrSaveIsFoundAndAReadOrACommentIsNot)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(scan::plant(
        root.path(), QStringLiteral("options/page.cpp"),
        "void a() { SettingChange::stage(SettingFields::tunMtu, 1500); }\n"
        "void b() { SettingManager::getConfig().tun.mtu = 1500; AppFlags::settingsDirty = true; }\n"
        "void c() { if (AppFlags::serverDirty) reload(); }\n"
        "void d() { SettingManager::save(); }\n"
        "// AppFlags::settingsDirty = true; was how pages did it\n"
        "void e() { auto saved = SettingManager :: saveIfChanged (domain, text); }\n"
        "void f() { AppFlags::settingsDirty = AppFlags::profileUpdated = false; }\n"
        "void g() { AppFlags::serverDirty |= changed; bool same = AppFlags::settingsDirty == x; }\n"
        "/* SettingManager::save(); */ void h() { SettingManager::getConfig(); }\n"));
    EXPECT_EQ(scan::describe(settingchange::handMadeChanges(root.path())).toStdString(),
              "options/page.cpp:2: sets AppFlags::settingsDirty\n"
              "options/page.cpp:4: calls SettingManager::save\n"
              "options/page.cpp:6: calls SettingManager::saveIfChanged\n"
              "options/page.cpp:7: sets AppFlags::settingsDirty\n"
              "options/page.cpp:7: sets AppFlags::profileUpdated\n"
              "options/page.cpp:8: sets AppFlags::serverDirty");
}
