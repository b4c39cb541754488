/*
 * Holds the real screens to handMadeChanges finding nothing, and shows on planted pages what it
 * reports and what it passes over. Each planted test writes one file into a temporary folder,
 * scans it and compares the whole description, so both missing and surplus findings fail. The
 * numbers in the expected text are lines of the planted page, and a line added in the middle of a
 * page shifts those after it.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

#include "architecture/setting_change_check.h"
#include "architecture/source_scan.h"
#include "support/test_paths.h"

TEST(SettingChanges, ScreensChangeSettingsOnlyThroughTheKit)
{
    // Only the screens are scanned, so this test says nothing of the settings code in other
    // folders.
    const QString screens = test::sourceDir() + QStringLiteral("/src/screens");
    // A mistyped path must fail here rather than pass as a scan without findings.
    ASSERT_TRUE(QDir(screens).exists());
    const auto found = settingchange::handMadeChanges(screens);
    EXPECT_TRUE(found.empty()) << scan::describe(found).toStdString();
}

TEST(SettingChanges, APlantedFlagSaveOrHandStagedChangeIsFoundAndAReadOrACommentIsNot)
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
        "/* SettingManager::save(); */ void h() { SettingManager::getConfig(); }\n"
        "void k() { SettingChange :: stageEdit (SettingFields::tunRouteExclude, drop); }\n"
        "void m() { SettingRows::stage(SettingFields::tunMtu, 1500); SettingRows::stageEdit(f, drop); }\n"
        "// SettingChange::stage(SettingFields::tunMtu, 1500); was how pages did it\n"
        "void n() { auto saving = SettingChange::set(SettingFields::tunMtu, 1500); }\n"));
    EXPECT_EQ(scan::describe(settingchange::handMadeChanges(root.path())).toStdString(),
              "options/page.cpp:1: calls SettingChange::stage\n"
              "options/page.cpp:2: sets AppFlags::settingsDirty\n"
              "options/page.cpp:2: changes the setting tun.mtu by hand\n"
              "options/page.cpp:4: calls SettingManager::save\n"
              "options/page.cpp:6: calls SettingManager::saveIfChanged\n"
              "options/page.cpp:7: sets AppFlags::settingsDirty\n"
              "options/page.cpp:7: sets AppFlags::profileUpdated\n"
              "options/page.cpp:8: sets AppFlags::serverDirty\n"
              "options/page.cpp:10: calls SettingChange::stageEdit");
}

// A reference to the settings reaches them only in its own block: past it the same name is another
// variable.
TEST(SettingChanges, AHandAssignmentToASettingIsFoundThroughEveryNameThatReachesIt)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(scan::plant(
        root.path(), QStringLiteral("settings/page.cpp"),
        "SettingConfig& settings() { return SettingManager::getConfig(); }\n"
        "const SettingConfig& view() { return SettingManager::getConfig(); }\n"
        "void a(bool on) { settings().novice = on; if (view().novice == on) return; }\n"
        "void b() { SettingManager::setting().ui.theme = dark; SettingManager :: getConfig () . "
        "proxy_all=true; }\n"
        "void c() { SettingConfigItemDev& dev = settings().dev; dev.devMode = !dev.devMode; }\n"
        "void d() { QStringList& types = settings().mux.outbound_types; types.append(type); }\n"
        "void e() { settings().tls.*member = on; settings().auto_select.limited_num += 1; }\n"
        "void f() { settings().chain_proxy.removeOne(tag); settings().dns.list.clear(); }\n"
        "void g() { const auto& d = SettingManager::getConfig().dns; bool same = d.ttl != 5 && d.ttl <= 9; "
        "}\n"
        "const SettingField<int> port{[](SettingConfig& c) -> int& { return c.proxy.mixed_port; }, core};\n"
        "void h() { SettingRows::stage(SettingFields::novice, settings().novice); other().novice = on; }\n"
        "// settings().novice = on; was how the page did it\n"
        "void k(Dev& dev, QStringList types) { dev.devMode = true; types.clear(); }\n"
        "void m(bool on) { SettingManager::getConfig().proxy.setAllowAllInbounds(on); }\n"
        "void n() { SettingConfigItemProxy& p = settings().proxy; p.setClusterAllowAllInbounds(true); }\n"
        "void p() { if (view().proxy.getAllowAllInbounds()) settings().ui.settled(); }\n"
        "void q() {\n"
        "    bool& hide =\n"
        "        SettingManager::getConfig().ui_screen.hide_unused_diversion_group;\n"
        "    hide = !hide;\n"
        "    const bool same =\n"
        "        view().novice;\n"
        "}\n"
        "void r() { (settings().dns.*list.addOrRemove)(url, on); (view().*read)(); (other.*f)(1); }\n"));
    EXPECT_EQ(
        scan::describe(settingchange::handMadeChanges(root.path())).toStdString(),
        "settings/page.cpp:3: changes the setting novice by hand\n"
        "settings/page.cpp:4: changes the setting ui.theme by hand\n"
        "settings/page.cpp:4: changes the setting proxy_all by hand\n"
        "settings/page.cpp:5: changes the setting devMode by hand\n"
        "settings/page.cpp:6: changes the setting types by hand\n"
        "settings/page.cpp:7: changes the setting tls.*member by hand\n"
        "settings/page.cpp:7: changes the setting auto_select.limited_num by hand\n"
        "settings/page.cpp:8: changes the setting chain_proxy by hand\n"
        "settings/page.cpp:8: changes the setting dns.list by hand\n"
        "settings/page.cpp:14: changes the setting proxy by hand\n"
        "settings/page.cpp:15: changes the setting p by hand\n"
        "settings/page.cpp:20: changes the setting hide by hand\n"
        "settings/page.cpp:24: calls a member of the settings (settings().dns.*list.addOrRemove) through a "
        "pointer");
}

namespace {

// What the check finds in a tree of the one file "routing/page.cpp" holding `text`.
std::string findingsInPlanted(const QByteArray& text)
{
    QTemporaryDir root;
    // An ASSERT cannot be used in a function that returns a value, so a failed setup comes back as
    // a text that equals no expected report and fails the caller's comparison.
    if (!root.isValid() || !scan::plant(root.path(), QStringLiteral("routing/page.cpp"), text))
        return "(the file could not be planted)";
    return scan::describe(settingchange::handMadeChanges(root.path())).toStdString();
}

}  // namespace

// A switch row made by hand around a field stages the field's other value itself; the kit's row does
// that for every switch. Another value, or the other value of something that is no field, is no switch.
TEST(SettingChanges, ASwitchBuiltByHandAroundAFieldIsFoundAndOtherStagingsAreNot)
{
    const QByteArray planted =
        "Row a(const SettingField<bool>& field) { return row([field] { SettingRows::stage(field, "
        "!field.of(SettingManager::getConfig())); }); }\n"
        "void b() { SettingRows :: stage ( SettingFields::privateDirect , ! SettingFields::privateDirect . "
        "of "
        "(settings())); }\n"
        "void c() { auto saving = SettingRows::set(Fields::tunEnable, !Fields::tunEnable.of(config())); }\n"
        "void d() { SettingRows::stage(SettingFields::devMode, !aboutConfig().dev.devMode); }\n"
        "void e(bool on) { SettingRows::stage(SettingFields::tunEnable, !on); }\n"
        "void f() { SettingRows::stage(other, !field.of(SettingManager::getConfig())); }\n"
        "Row g() { return SettingRows::toggle(name, SettingFields::privateDirect, {.redraw = redraw}); }\n"
        "// SettingRows::stage(field, !field.of(SettingManager::getConfig())) was the hand-made switch\n";
    EXPECT_EQ(
        findingsInPlanted(planted),
        "routing/page.cpp:1: turns field by hand: SettingRows::toggle is its row\n"
        "routing/page.cpp:2: turns SettingFields::privateDirect by hand: SettingRows::toggle is its row\n"
        "routing/page.cpp:3: turns Fields::tunEnable by hand: SettingRows::toggle is its row");
}
