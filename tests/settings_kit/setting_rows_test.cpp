// Option rows bound to settings: a user's edit lands in the settings, in the saved file, and in the
// change flags its setting's effect names, and nowhere else.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include "foundation/app_flags.h"
#include "foundation/path_utils.h"
#include "group_kit_fixture.h"
#include "settings_kit/setting_rows.h"
#include "support/reset_all_state.h"
#include "ui/text_field_ex.h"

namespace {

const SettingField<bool> kNovice{[](SettingConfig& c) -> bool& { return c.novice; },
                                 SettingEffect::rebuildCore};
const SettingField<bool> kHideRecent{
    [](SettingConfig& c) -> bool& { return c.ui_screen.select_server_hide_recent; }, SettingEffect::uiOnly};
const SettingField<int> kMixedPort{[](SettingConfig& c) -> int& { return c.proxy.mixed_port; },
                                   SettingEffect::rebuildCore};
const SettingField<bool> kProxyAll{[](SettingConfig& c) -> bool& { return c.proxy_all; },
                                   SettingEffect::reload};

// The kit's page over a profile directory of its own, so the settings are really saved.
class SettingRowsTest : public GroupKitTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        test::resetAllState();
        PathUtils::setProfileDirForTest(dir.path());
        GroupKitTest::SetUp();
    }
    void TearDown() override
    {
        GroupKitTest::TearDown();
        test::resetAllState();
    }

    void openSettingsPage()
    {
        openPage(kit::now([this] {
            const auto redraw = [this] { ++redraws; };
            return QList<GroupItem>{GroupItem{.options = {
                                                  SettingRows::toggle("Novice", kNovice, redraw),
                                                  SettingRows::toggle("Hide recent", kHideRecent, redraw),
                                                  SettingRows::toggle("Proxy all", kProxyAll, redraw),
                                                  SettingRows::number("Mixed port", kMixedPort, redraw),
                                              }}};
        }));
    }

    QByteArray savedSettings() const
    {
        QFile file(PathUtils::settingFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    int redraws = 0;
};

TEST_F(SettingRowsTest, EachSwitchStoresSavesAndFlagsWhatItsEffectNames)
{
    openSettingsPage();
    struct Case {
        const char* row;
        std::function<bool()> stored;
        const char* savedKey;
        bool settingsDirty;
        bool serverDirty;
    };
    const Case cases[] = {
        {"Novice", [] { return SettingManager::getConfig().novice; }, "\"novice\": true", true, false},
        {"Hide recent", [] { return SettingManager::getConfig().ui_screen.select_server_hide_recent; },
         "\"select_server_hide_recent\": true", false, false},
        {"Proxy all", [] { return SettingManager::getConfig().proxy_all; }, "\"proxy_all\": true", false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        AppFlags::reset();
        const int before = redraws;
        test::click(inRow<GroupSwitchButton>(c.row, "switch"));
        settle();
        EXPECT_TRUE(c.stored());
        EXPECT_EQ(redraws, before + 1);
        EXPECT_TRUE(test::waitUntil([&] { return savedSettings().contains(c.savedKey); }))
            << savedSettings().left(200).toStdString();
        EXPECT_EQ(AppFlags::settingsDirty, c.settingsDirty);
        EXPECT_EQ(AppFlags::serverDirty, c.serverDirty);
    }
}

TEST_F(SettingRowsTest, ANumberRowStoresWhatIsTypedAndAnUnchangedValueFlagsNothing)
{
    SettingManager::getConfig().proxy.mixed_port = 3000;
    openSettingsPage();
    auto* field = inRow<TextFieldEx>("Mixed port", "field");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "3000");
    field->setFocus();
    field->selectAll();
    test::typeText(field, "4a5");
    EXPECT_EQ(SettingManager::getConfig().proxy.mixed_port, 45);
    EXPECT_TRUE(AppFlags::settingsDirty);

    AppFlags::reset();
    SettingChange::set(kMixedPort, 45);
    EXPECT_FALSE(AppFlags::settingsDirty) << "storing the value it has is no change";
}

}  // namespace
