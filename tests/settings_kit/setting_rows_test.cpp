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

#include <qcoro/qcorotimer.h>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

// A field pairs a way to reach the value with the effect of changing it. The accessor returns a
// reference into the config, so the same function serves for reading and for storing.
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
    // The page is built last, so it starts on reset state with the profile directory already in
    // place. If the directory is not valid, the ASSERT ends the set-up and the test body does not
    // run.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        test::resetAllState();
        PathUtils::setProfileDirForTest(dir.path());
        GroupKitTest::SetUp();
    }
    // The reverse of the set-up: the page goes before the state its rows are bound to. The
    // directory itself is removed later, when the fixture object is destroyed.
    void TearDown() override
    {
        GroupKitTest::TearDown();
        test::resetAllState();
    }

    void openSettingsPage()
    {
        openPage(kit::now([this] {
            // All four rows share this look, so a redraw asked for by any of them is counted in
            // the same `redraws`.
            const SettingRowLook saved{.redraw = [this] { ++redraws; }, .saveNow = true};
            return QList<GroupItem>{GroupItem{.options = {
                                                  SettingRows::toggle("Novice", kNovice, saved),
                                                  SettingRows::toggle("Hide recent", kHideRecent, saved),
                                                  SettingRows::toggle("Proxy all", kProxyAll, saved),
                                                  SettingRows::number("Mixed port", kMixedPort, saved),
                                              }}};
        }));
    }

    // Reads the file anew on each call. A file that can't be opened gives empty bytes, so a test
    // waiting for a key simply tries again.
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
        // The two flags tell the effects apart: rebuildCore sets the first, reload the second, and
        // uiOnly neither.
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
        // The flags are global and stay set. Without this reset, the flag raised by "Novice" would
        // still be up when "Hide recent" is checked for raising none.
        AppFlags::reset();
        // The counter runs on through the cases, so each one compares with its own start.
        const int before = redraws;
        test::click(inRow<GroupSwitchButton>(c.row, "switch"));
        settle();
        EXPECT_TRUE(c.stored());
        EXPECT_EQ(redraws, before + 1);
        // The write may end after the tap has been handled, so the file is polled. The keys are
        // matched as text, including the space after the colon, and so depend on how the JSON is
        // laid out.
        EXPECT_TRUE(test::waitUntil([&] { return savedSettings().contains(c.savedKey); }))
            << savedSettings().left(200).toStdString();
        EXPECT_EQ(AppFlags::settingsDirty, c.settingsDirty);
        EXPECT_EQ(AppFlags::serverDirty, c.serverDirty);
    }
}

TEST_F(SettingRowsTest, ANumberRowStoresWhatIsTypedAndAnUnchangedValueFlagsNothing)
{
    // Set before the page opens, as the field takes its text from the stored value. Writing to the
    // config directly raises no flag.
    SettingManager::getConfig().proxy.mixed_port = 3000;
    openSettingsPage();
    auto* field = inRow<TextFieldEx>("Mixed port", "field");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "3000");
    field->setFocus();
    field->selectAll();
    // The first key replaces the selected 3000, the letter is dropped, and 4 and 5 make 45.
    test::typeText(field, "4a5");
    EXPECT_EQ(SettingManager::getConfig().proxy.mixed_port, 45);
    EXPECT_TRUE(AppFlags::settingsDirty);

    AppFlags::reset();
    // The returned task is not awaited: a QCoro task starts running when it is called, so the flag
    // can be checked right after.
    SettingChange::set(kMixedPort, 45);
    EXPECT_FALSE(AppFlags::settingsDirty) << "storing the value it has is no change";
}

// A write the test holds open until `released`; each finished write is kept in `written`.
struct HeldWrites {
    bool released = false;
    std::vector<Json> written;
};

// Stands in for the settings writer. The flag is looked at before the first sleep, so a write
// released beforehand finishes without suspending. Holding `held` by value keeps the flag alive
// for as long as the coroutine polls it.
QCoro::Task<std::optional<QString>> heldWrite(std::shared_ptr<HeldWrites> held, Json json)
{
    while (!held->released)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    held->written.push_back(std::move(json));
    co_return std::nullopt;
}

// Turns the end of a task into a flag the test can poll. `done` is shared because a failed ASSERT
// may leave the test while the change is still waiting.
QCoro::Task<> markDone(QCoro::Task<> change, std::shared_ptr<bool> done)
{
    co_await std::move(change);
    *done = true;
}

TEST_F(SettingRowsTest, AChangeEndsOnlyWhenItsWriteIsOnDiskAndAStagedOneWaitsForTheCommit)
{
    struct Case {
        const char* name;
        std::function<QCoro::Task<>()> change;
        int port;
    };
    // The cases build on each other and must stay in this order: "edit" adds 1 to the 4001 that
    // "set" stored, which gives 4002.
    const Case cases[] = {
        {"set", [] { return SettingChange::set(kMixedPort, 4001); }, 4001},
        {"edit", [] { return SettingChange::edit(kMixedPort, [](int& port) { port += 1; }); }, 4002},
        {"stage, then commit",
         [] {
             // Staging changes the value in memory and raises the flag; the commit brings no
             // effect of its own, and its task is the one that waits for the write.
             SettingChange::stage(kMixedPort, 4003);
             EXPECT_TRUE(AppFlags::settingsDirty) << "flagged at once";
             return SettingChange::commit(SettingEffect::nothing);
         },
         4003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppFlags::reset();
        auto held = std::make_shared<HeldWrites>();
        // Each case gets a writer with its own `held`, so a write left over from an earlier case
        // can't be taken for this one.
        SettingManager::setWriterForTest(
            [held](QString, Json json) { return heldWrite(held, std::move(json)); });
        auto done = std::make_shared<bool>(false);
        markDone(c.change(), done);
        // The write is still held here: the new value and the flag are visible in memory before
        // anything is written.
        EXPECT_EQ(SettingManager::getConfig().proxy.mixed_port, c.port);
        EXPECT_TRUE(AppFlags::settingsDirty);
        // Long enough for several 5 ms polls, so a change that did not wait for its write would
        // have ended by now.
        test::spin(30);
        EXPECT_FALSE(*done) << "the change is not over while its write is still open";
        held->released = true;
        ASSERT_TRUE(test::waitUntil([&] { return *done; }));
        // Only the last write has to hold the final port, so the test does not depend on how many
        // writes a change makes.
        ASSERT_FALSE(held->written.empty());
        EXPECT_EQ(held->written.back()["proxy"]["mixed_port"], c.port);
    }

    // Staged alone, nothing is written: the page's opener commits when the page closes.
    auto held = std::make_shared<HeldWrites>();
    // Released from the start, so a write would show up in `written` at once. Were it held, the
    // list would be empty either way and prove nothing.
    held->released = true;
    SettingManager::setWriterForTest([held](QString, Json json) { return heldWrite(held, std::move(json)); });
    SettingChange::stage(kMixedPort, 4100);
    test::spin(30);
    EXPECT_TRUE(held->written.empty());
    // The writer belongs to SettingManager and not to the fixture, so the test takes its own out
    // again.
    SettingManager::setWriterForTest({});
}

}  // namespace

// A switch over one side of a setting shows that side of the stored value and stores through the same
// field: a list gains its entry once and loses it, and a switch that asks first stores nothing on a no,
// also when the answer comes after the tap.
TEST_F(SettingRowsTest, ASwitchOverASideOfASettingStoresThatSideAndOnlyWhatItWasAllowed)
{
    const SettingField<QStringList> chain{[](SettingConfig& c) -> QStringList& { return c.chain_proxy; },
                                          SettingEffect::rebuildCore};
    SettingManager::getConfig().chain_proxy = {QStringLiteral("a")};
    SettingManager::getConfig().proxy.mixed_port = 4000;
    auto allowed = std::make_shared<bool>(false);
    auto answered = std::make_shared<int>(0);
    // `isOn` reads the switch from the port, `turn` writes the port for a switch position, and
    // `ask` may refuse. `ask` reads its captures after the wait, and a coroutine lambda keeps
    // those in the function object, not in its frame, so that object has to live until the answer.
    const SettingSwitch<int> defaultPort{.isOn = [](const int& port) { return port == 7890; },
                                         .turn = [](int& port, bool on) { port = on ? 7890 : 4000; },
                                         .ask = [allowed, answered](bool) -> QCoro::Task<bool> {
                                             // The pause makes the answer come after the tap has
                                             // been handled, so the row can't rely on getting it
                                             // at once.
                                             co_await QCoro::sleepFor(std::chrono::milliseconds(5));
                                             ++*answered;
                                             co_return *allowed;
                                         }};
    openPage(kit::now([&] {
        return QList<GroupItem>{
            GroupItem{.options = {
                          SettingRows::toggle("Holds b", chain, SettingRows::holding(QStringLiteral("b"))),
                          SettingRows::toggle("Holds a", chain, SettingRows::holding(QStringLiteral("a"))),
                          SettingRows::toggle("Default port", kMixedPort, defaultPort),
                          SettingRows::toggle("Holds c", chain, SettingRows::holding(QStringLiteral("c")),
                                              {.enabled = false}),
                      }}};
    }));
    EXPECT_FALSE(inRow<GroupSwitchButton>("Holds b", "switch")->isOn());
    EXPECT_TRUE(inRow<GroupSwitchButton>("Holds a", "switch")->isOn());

    AppFlags::reset();
    // The entry goes behind the one already there: "a" becomes "a", "b".
    test::click(inRow<GroupSwitchButton>("Holds b", "switch"));
    settle();
    EXPECT_EQ(SettingManager::getConfig().chain_proxy, (QStringList{"a", "b"}));
    EXPECT_TRUE(AppFlags::settingsDirty);
    test::click(inRow<GroupSwitchButton>("Holds a", "switch"));
    settle();
    EXPECT_EQ(SettingManager::getConfig().chain_proxy, QStringList{"b"});

    AppFlags::reset();
    test::click(inRow<GroupSwitchButton>("Default port", "switch"));
    // The port is 4000 before the answer too, so the check below means something only once the
    // question has been answered and the row has had time to act on it.
    EXPECT_TRUE(test::waitUntil([&] { return *answered == 1; }));
    settle();
    EXPECT_EQ(SettingManager::getConfig().proxy.mixed_port, 4000) << "refused";
    EXPECT_FALSE(AppFlags::settingsDirty);
    *allowed = true;
    test::click(inRow<GroupSwitchButton>("Default port", "switch"));
    // A yes also comes late, so the port is polled; `turn` with on gives 7890.
    EXPECT_TRUE(test::waitUntil([&] { return SettingManager::getConfig().proxy.mixed_port == 7890; }));
    EXPECT_TRUE(AppFlags::settingsDirty);

    // If the tap got through, the list would become "b", "c".
    test::click(inRow<GroupSwitchButton>("Holds c", "switch"));
    settle();
    EXPECT_EQ(SettingManager::getConfig().chain_proxy, QStringList{"b"})
        << "a disabled switch stores nothing";
}
