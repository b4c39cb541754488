#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/uwp_utils.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

class UwpMappingsTest : public test::TempProfileDir {
protected:
    static void put(const QString& sid, const QString& name, const RegistryValue& value)
    {
        ASSERT_TRUE(Registry::currentUser().setValue(UWPUtils::mappingsKeyPath() + "\\" + sid, name, value));
    }
    static RegistryValue text(const QString& s) { return {RegistryValueType::string, s}; }
};

TEST_F(UwpMappingsTest, ContainersAreListedWithTheirResolvedNames)
{
    put("S-1-15-2-3", "DisplayName", text("Photos"));
    // Only the Windows shell resolves indirect strings; unresolved, the raw text stays.
    put("S-1-15-2-1", "DisplayName", text("@{Microsoft.Store_8wekyb?ms-resource://Store/Title}"));
    put("S-1-15-2-2", "DisplayName", text("ms-resource:AppName"));
    put("S-1-15-2-2", "Moniker", text("microsoft.windowscalculator_8wekyb3d8bbwe"));
    // A moniker that starts with "_" or has none keeps the raw name; so does a missing moniker.
    put("s-1-15-2-4", "DisplayName", text("ms-resource:A"));
    put("s-1-15-2-4", "Moniker", text("_odd"));
    put("S-1-15-2-5", "DisplayName", text("ms-resource:B"));
    put("S-1-15-2-5", "Moniker", text("nounderscore"));
    put("S-1-15-2-6", "DisplayName", text("ms-resource:C"));
    put("S-1-15-2-6", "Moniker", RegistryValue{RegistryValueType::dword, 7});
    // Skipped: a name that is not a string, and no name at all.
    put("S-1-15-2-7", "DisplayName", RegistryValue{RegistryValueType::dword, 1});
    put("S-1-15-2-8", "Moniker", text("x_y"));

    const QList<UWPMapping> expected = {
        {"@{Microsoft.Store_8wekyb?ms-resource://Store/Title}", "S-1-15-2-1"},
        {"microsoft.windowscalculator", "S-1-15-2-2"},
        {"Photos", "S-1-15-2-3"},
        {"ms-resource:A", "s-1-15-2-4"},
        {"ms-resource:B", "S-1-15-2-5"},
        {"ms-resource:C", "S-1-15-2-6"},
    };
    EXPECT_EQ(test::run(UWPUtils::getMappings()), expected);
}

TEST_F(UwpMappingsTest, NoContainersKeyGivesAnEmptyList)
{
    EXPECT_TRUE(test::run(UWPUtils::getMappings()).isEmpty());
    // An unreadable registry answers the same.
    Registry::setCurrentUserForTest(std::make_unique<IniRegistry>(QString()));
    EXPECT_TRUE(test::run(UWPUtils::getMappings()).isEmpty());
}

}  // namespace
