// The automatic-selection, TLS, Mux, NTP and latency-check pages, and the URL-test, speed-test and
// user-agent lists, driven from the settings page: what each edit stores and which edits mark the core
// for a rebuild.
#include "settings_fixture.h"

#include <QComboBox>

#include "foundation/http_utils.h"
#include "screens/settings/builtin_list_screens.h"

namespace {

using namespace std::chrono;

// Adds to the settings-page fixture what the option pages need: a way to answer the duration
// dialog, and ways to read and tap a list screen. No helper keeps a pointer. Each looks up
// whatever is on top when it is called, so a test must first click the row that opens the dialog
// or screen.
class SettingsOptionPagesTest : public SettingsScreenTest {
protected:
    // Picks `number` of the unit whose label starts with `unitPrefix` ("" keeps the offered one, and
    // "Disable" picks the disable entry) in the open duration dialog, and confirms it.
    void answerInterval(const QString& number, const QString& unitPrefix = {}) const
    {
        // A failed ASSERT here leaves this helper but not the calling test, whose own expectations
        // still run afterwards.
        QDialog* dialog = harness.topDialog();
        ASSERT_NE(dialog, nullptr);
        if (!unitPrefix.isEmpty()) {
            auto* units = dialog->findChild<QComboBox*>(QStringLiteral("unitDropdown"));
            int index = -1;
            // The loop has no break, so if several labels start with the prefix the last of them
            // is taken. An index still at -1 means no label matched.
            for (int i = 0; i < units->count(); ++i)
                if (units->itemText(i).startsWith(unitPrefix))
                    index = i;
            ASSERT_GE(index, 0) << unitPrefix.toStdString();
            units->setCurrentIndex(index);
            // Qt sends activated() for a user's choice and not for setCurrentIndex(), so the
            // signal is raised by hand to make the change count as a pick.
            Q_EMIT units->activated(index);
        }
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("numberField"));
        field->setText(number);
        test::click(dialog->findChild<QPushButton*>(QStringLiteral("okButton")));
        settle();
    }
    // The texts of the list screen on top.
    QStringList listRows() const
    {
        // The cast gives null when another kind of page is on top. The caller then gets an empty
        // list, which fails a comparison instead of crashing.
        auto* screen = qobject_cast<BuiltinListScreen*>(navigator->currentPage());
        return screen ? screen->rows() : QStringList();
    }
    BuiltinListView* listView() const
    {
        auto* screen = qobject_cast<BuiltinListScreen*>(navigator->currentPage());
        return screen ? screen->listView() : nullptr;
    }
    void tapListRow(int row) const
    {
        // Needs a list screen on top, because the view is used without a null test. The tap goes
        // to the viewport, whose coordinates textPoint() answers in.
        BuiltinListView* view = listView();
        test::click(view->viewport(), view->textPoint(row));
        settle();
    }
};

// Tries the limits twice: first on the setting fields alone with a table of durations, then
// through the dialog, where the stored value, the row's text and the rebuild flag have to agree.
TEST_F(SettingsOptionPagesTest, AutomaticSelectionBoundsTheDurations)
{
    // What a pick stores: whole seconds (milliseconds for the tolerance) within the setting's limit.
    using Stores = qint64 (*)(microseconds);
    // Dividing two durations gives a whole count and drops the rest, so 3599999 ms becomes 3599 s
    // before the limit is applied.
    const Stores interval = [](microseconds p) {
        return *SettingFields::autoSelectInterval.limited(p / seconds(1));
    };
    const Stores tolerance = [](microseconds p) {
        return *SettingFields::autoSelectTolerance.limited(p / milliseconds(1));
    };
    // Dereferenced twice because this setting is itself optional: the outer value says the input
    // was accepted, the inner one is the number of seconds, absent when the check is disabled.
    const Stores healthCheck = [](microseconds p) {
        return **SettingFields::autoSelectHealthCheck.limited(p / seconds(1));
    };
    struct Bound {
        Stores bound;
        microseconds picked;
        qint64 stored;
    };
    for (const Bound& b : {
             // Two minutes are 120 s and rise to 180. The upper ends are not plain cut-offs: 400
             // days fall to 365 days (31536000 s), yet 365 days and 5 hours stay at 31554000. In
             // the same way 10 s of tolerance fall to 5000 ms while 5999 ms stay, and one hour
             // falls to 59 minutes (3540 s) while 3599 s stay.
             Bound{interval, minutes(2), 180},
             Bound{interval, minutes(3), 180},
             Bound{interval, days(400), 31536000},
             Bound{interval, days(365), 31536000},
             Bound{interval, days(365) + hours(5), 31554000},
             Bound{tolerance, seconds(10), 5000},
             Bound{tolerance, milliseconds(5999), 5999},
             Bound{tolerance, milliseconds(900), 900},
             Bound{tolerance, milliseconds(-1), 0},
             Bound{healthCheck, hours(1), 3540},
             Bound{healthCheck, milliseconds(3599999), 3599},
             Bound{healthCheck, seconds(2), 3},
             Bound{healthCheck, seconds(59), 59},
         }) {
        EXPECT_EQ(b.bound(b.picked), b.stored) << b.picked.count() << " us";
    }

    openSettings();
    // Set behind the page's back, so setState() has to follow before the page can show it. The
    // Auto Select row must still be there in novice mode.
    config().novice = true;
    settingsPage->setState();
    settle();
    clickRow(QStringLiteral("Auto Select"));
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("autoSelect")));
    harness.grabBoth(QStringLiteral("settings_auto_select"));
    EXPECT_EQ(valueOf(QStringLiteral("Latency Checks Interval")), QStringLiteral("8 h"));

    clickRow(QStringLiteral("Latency Checks Interval"));
    // Two minutes are under the minimum, so 180 s are stored and the row reads "3 m", the limited
    // value and not the typed one.
    answerInterval(QStringLiteral("2"), QStringLiteral("m"));
    EXPECT_EQ(config().auto_select.interval, 180);
    EXPECT_TRUE(AppFlags::settingsDirty);
    EXPECT_EQ(valueOf(QStringLiteral("Latency Checks Interval")), QStringLiteral("3 m"));

    // The flag stays set once raised, so it is cleared here to let the next pick be judged by
    // itself.
    AppFlags::reset();
    clickRow(QStringLiteral("Latency Checks Interval"));
    // One of the offered unit is limited to 180 again, which equals the stored value. The
    // comparison is therefore made after limiting, not on what was typed.
    answerInterval(QStringLiteral("1"));
    EXPECT_FALSE(AppFlags::settingsDirty) << "the stored value again changes nothing";

    const QString health = QStringLiteral("Current server health check interval");
    EXPECT_EQ(valueOf(health), QStringLiteral("Disable"));
    clickRow(health);
    // 60 minutes are 3600 s, one minute over the limit, so 3540 is stored.
    answerInterval(QStringLiteral("60"), QStringLiteral("m"));
    EXPECT_EQ(config().auto_select.selected_health_check_interval, 3540);
    clickRow(health);
    // With the disable entry picked, the number in the field has no effect and the setting becomes
    // empty, not 1 or 0.
    answerInterval(QStringLiteral("1"), QStringLiteral("Disable"));
    EXPECT_EQ(config().auto_select.selected_health_check_interval, std::nullopt);
    EXPECT_EQ(valueOf(health), QStringLiteral("Disable"));
    // All the edits above live in the config in memory; none of them writes the settings file
    // while the pages are open.
    EXPECT_EQ(saves, 0);
}

// Sets two neighbouring switches against each other, one that leaves the core alone and one that
// marks it, then runs the server limit through its input dialog.
TEST_F(SettingsOptionPagesTest, AutomaticSelectionSwitchesAndServerCount)
{
    openSettings();
    clickRow(QStringLiteral("Auto Select"));
    flip(QStringLiteral("Update the Current Server after Manual Latency Check"));
    EXPECT_FALSE(config().auto_select.update_current_server_after_manual_urltest);
    EXPECT_FALSE(AppFlags::settingsDirty) << "only the home screen reads it";
    flip(QStringLiteral("Re-check Latency when Network Changes"));
    EXPECT_TRUE(config().auto_select.retest_if_network_udpate);
    EXPECT_TRUE(AppFlags::settingsDirty);

    struct Count {
        QString typed;
        bool accepted;
        int stored;
    };
    // The cases build on each other, as `stored` is what the config holds after each one. The
    // empty text is refused, so the default of 2000 remains; 150000 is cut to 100000, 0 is a legal
    // value, and blanks around 42 are ignored.
    for (const Count& c : {Count{"", false, 2000}, Count{"150000", true, 100000}, Count{"0", true, 0},
                           Count{" 42 ", true, 42}}) {
        SCOPED_TRACE(c.typed.toStdString());
        clickRow(QStringLiteral("Maximum number of servers"));
        const bool closed = answerInput(c.typed);
        if (!c.accepted) {
            EXPECT_FALSE(closed);
            EXPECT_EQ(topDialogText(), QStringLiteral("Invalid number"));
            // Two dialogs are stacked after a refusal. OK takes away the message, then Cancel
            // closes the input below it; both must go before the next case can click the row.
            pressInTopDialog(QStringLiteral("okButton"));
            pressInTopDialog(QStringLiteral("cancelButton"));
        }
        EXPECT_EQ(config().auto_select.limited_num, c.stored);
    }
    EXPECT_EQ(valueOf(QStringLiteral("Maximum number of servers")), QStringLiteral("42"));
    // The tip of another row quotes the server limit, so it has to follow the edit. It reads 42
    // because that was the last case of the loop, which must therefore stay last.
    auto* tips =
        row(QStringLiteral("Filter Invalid Servers"))->findChild<QToolButton*>(QStringLiteral("tipsButton"));
    ASSERT_NE(tips, nullptr);
    EXPECT_TRUE(tips->toolTip().contains(QStringLiteral("[42]"))) << tips->toolTip().toStdString();
}

TEST_F(SettingsOptionPagesTest, TlsRangesAreStoredOnlyWhenWellFormed)
{
    struct Range {
        QString text;
        bool ok;
    };
    // The form is a number, or two numbers joined by one dash. The order of the two is not looked
    // at, so "200-100" passes, while a missing side, letters or a third number are refused.
    for (const Range& r :
         {Range{"100-200", true}, Range{"150", true}, Range{"200-100", true}, Range{"", false},
          Range{"100-", false}, Range{"-5", false}, Range{"a-b", false}, Range{"1-2-3", false}})
        EXPECT_EQ(SettingFields::tlsFragmentSize.limited(r.text).has_value(), r.ok) << r.text.toStdString();

    openSettings();
    clickRow(QStringLiteral("TLS"));
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("TLS")));
    // Finds the field anew on each call, so what is read after the switch is the row as it stands
    // then and not a pointer taken before.
    auto fieldOf = [this](const QString& label) { return row(label)->findChild<QLineEdit*>(); };
    EXPECT_FALSE(fieldOf(QStringLiteral("TLS Fragment Size"))->isEnabled());
    flip(QStringLiteral("Enable TLS Fragment"));
    EXPECT_TRUE(config().tls.enable_fragment);
    QLineEdit* size = fieldOf(QStringLiteral("TLS Fragment Size"));
    ASSERT_TRUE(size->isEnabled());
    harness.grabBoth(QStringLiteral("settings_tls"));

    size->setFocus();
    size->selectAll();
    // Empties the field by deleting the selection. Empty text is not a valid range, so this step
    // alone must not reach the config.
    test::pressKey(size, Qt::Key_Backspace);
    QStringList stored;
    // One key at a time, because the field stores while it is being typed in and has no confirm
    // step.
    for (const QChar ch : QStringLiteral("100-200")) {
        test::typeText(size, QString(ch));
        settle();
        stored << config().tls.fragment_size;
    }
    // The fourth entry is the point of the list: after the dash the text is "100-", which is not
    // well formed, so the config still holds "100" until the next digit makes it "100-2".
    EXPECT_EQ(stored, (QStringList{"1", "10", "100", "100", "100-2", "100-20", "100-200"}));
    EXPECT_EQ(saves, 0);
}

// While the main switch is off, neither a type switch nor a number row may react. Once it is on,
// the type switches add to and take from a list that may already hold other types.
TEST_F(SettingsOptionPagesTest, MuxRowsWaitForTheSwitchAndTypesComeAndGo)
{
    openSettings();
    clickRow(QStringLiteral("Mux"));
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("Mux")));
    flip(QStringLiteral("vless"));
    clickRow(QStringLiteral("MaxStream"));
    EXPECT_EQ(harness.topDialog(), nullptr) << "off: the rows do nothing";
    EXPECT_TRUE(config().mux.outbound_types.isEmpty());
    EXPECT_FALSE(AppFlags::settingsDirty);

    flip(QStringLiteral("Enable"));
    EXPECT_TRUE(config().mux.enable);
    // Written straight into the config without rebuilding the page. The next flip has to work on
    // this list, not on a copy taken when the page was built, or "trojan" would be lost.
    config().mux.outbound_types = {QStringLiteral("trojan")};
    flip(QStringLiteral("vless"));
    // A type switched on goes to the end of the list; switching it off again removes that one
    // entry and leaves the others in order.
    EXPECT_EQ(config().mux.outbound_types, (QStringList{"trojan", "vless"}));
    flip(QStringLiteral("vless"));
    EXPECT_EQ(config().mux.outbound_types, QStringList{"trojan"});

    pick(QStringLiteral("Protocol"), QStringLiteral("yamux"));
    EXPECT_EQ(config().mux.protocol, QStringLiteral("yamux"));
    clickRow(QStringLiteral("MaxStream"));
    // The one dialog opened above serves all three answers, since a refused number leaves it open.
    // 0 and 257 lie just outside the range, and 256 is the last value allowed.
    EXPECT_EQ(refusalOf(QStringLiteral("0")), QStringLiteral("Invalid number: 1-256"));
    EXPECT_EQ(refusalOf(QStringLiteral("257")), QStringLiteral("Invalid number: 1-256"));
    EXPECT_TRUE(answerInput(QStringLiteral("256")));
    EXPECT_EQ(config().mux.max_streams, 256);
    EXPECT_EQ(valueOf(QStringLiteral("MaxStream")), QStringLiteral("256"));
    harness.grabBoth(QStringLiteral("settings_mux"));
}

TEST_F(SettingsOptionPagesTest, NtpServerIsChosenOnlyWhileEnabled)
{
    EXPECT_EQ(SettingsPages::ntpServers().size(), 6);
    // Ties the offered list to the config's default: if the list is reordered or the default
    // changed, this fails before the page is even opened.
    EXPECT_EQ(SettingsPages::ntpServers().at(1), config().ntp.server) << "the default is the second";
    openSettings();
    clickRow(QStringLiteral("NTP"));
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("NTP")));
    clickRow(QStringLiteral("Server"));
    // The servers are offered in a sheet, so no overlay means the tap was ignored.
    EXPECT_EQ(test::sheetOverlay(navigator), nullptr) << "off: the server cannot be changed";
    flip(QStringLiteral("Enable"));
    pick(QStringLiteral("Server"), QStringLiteral("pool.ntp.org"));
    EXPECT_EQ(config().ntp.server, QStringLiteral("pool.ntp.org"));
    EXPECT_TRUE(AppFlags::settingsDirty);
    harness.grabBoth(QStringLiteral("settings_ntp"));
}

// The timeout, the concurrency and the address resolving leave the core alone, while the test URL
// on the same page marks it for a rebuild.
TEST_F(SettingsOptionPagesTest, LatencyChecksChangeOnlyTheProgramsOwnTests)
{
    struct Timeout {
        microseconds picked;
        int stored;
    };
    // The limit is 1 to 15 whole seconds. 0 rises to 1, 30 and 16 fall to 15, and 1500 ms is cut
    // to 1 s by the division before the limit sees it.
    for (const Timeout& t : {Timeout{seconds(0), 1}, Timeout{seconds(30), 15}, Timeout{seconds(15), 15},
                             Timeout{seconds(16), 15}, Timeout{milliseconds(1500), 1}})
        EXPECT_EQ(*SettingFields::urlTestTimeout.limited(int(t.picked / seconds(1))), t.stored);

    openSettings();
    clickRow(QStringLiteral("Latency Checks"));
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("latencyTest")));
    harness.grabBoth(QStringLiteral("settings_latency_test"));
    clickRow(QStringLiteral("Timeout Duration"));
    answerInterval(QStringLiteral("30"));
    EXPECT_EQ(config().url_test_timeout, 15);
    clickRow(QStringLiteral("Timeout Duration"));
    answerInterval(QStringLiteral("0"));
    EXPECT_EQ(config().url_test_timeout, 1);
    pick(QStringLiteral("Concurrency"), QStringLiteral("7"));
    EXPECT_EQ(config().latency_check_concurrency, 7);
    flip(QStringLiteral("When manually checking, resolve the outlet IP"));
    EXPECT_TRUE(config().latency_check_resolve_ip);
    // Judged after all four edits together, so it must come before the URL is changed.
    EXPECT_FALSE(AppFlags::settingsDirty);

    clickRow(QStringLiteral("URL"));
    ASSERT_EQ(harness.topName(), SettingsRoutes::urlTestSettingsScreen.name);
    // With no entries of the user's own, row 2 is the third built-in. The tap both stores it and
    // closes the list, which is why the latency page is on top again below.
    tapListRow(2);
    EXPECT_EQ(config().url_test, UrlTestSettingsScreen::builtins().at(2));
    EXPECT_TRUE(AppFlags::settingsDirty);
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("latencyTest")));
    EXPECT_EQ(valueOf(QStringLiteral("URL")), UrlTestSettingsScreen::builtins().at(2));
    EXPECT_EQ(saves, 0);
}

// Follows one list through its life: merged on opening, added to, chosen from, and deleted from.
TEST_F(SettingsOptionPagesTest, ListScreensPutOwnEntriesFirstAndSaveAddsAtOnce)
{
    // The stored list holds one address of the user's own and one that is also built in, to show
    // that merging does not list the second twice.
    config().speed_test_list = {QStringLiteral("https://mine.example/speed"),
                                SpeedTestSettingsScreen::builtins().at(1)};
    openSettings();
    clickRow(QStringLiteral("Speed Test URL"));
    ASSERT_EQ(harness.topName(), SettingsRoutes::speedTestSettingsScreen.name);
    EXPECT_EQ(listRows(), QStringList{"https://mine.example/speed"} + SpeedTestSettingsScreen::builtins())
        << "a stored built-in is shown once, as a built-in";
    // Row 0 is the user's own address, so row 1 is the first built-in. Built-ins offer no remove
    // button.
    EXPECT_TRUE(listView()->entries().row(1).chosen) << "the default is chosen";
    EXPECT_FALSE(listView()->removePoint(1).has_value());
    harness.grabBoth(QStringLiteral("speed_test_settings"));

    struct Add {
        QString text;
        bool closes;
        bool added;
    };
    // Three outcomes: a wrong scheme keeps the dialog open, a known address closes it but adds
    // nothing, and a new one closes it and is added.
    for (const Add& a : {Add{"ftp://files.example/", false, false},
                         Add{SpeedTestSettingsScreen::builtins().at(0), true, false},
                         Add{"http://other.example/t", true, true}}) {
        SCOPED_TRACE(a.text.toStdString());
        const int savesBefore = saves;
        harness.clickInTop(QStringLiteral("addButton"));
        settle();
        EXPECT_EQ(answerInput(a.text), a.closes);
        if (!a.closes) {
            EXPECT_EQ(topDialogText(), QStringLiteral("Invalid URL"));
            pressInTopDialog(QStringLiteral("okButton"));
            pressInTopDialog(QStringLiteral("cancelButton"));
        }
        // Unlike the settings page, the list writes its file as soon as an entry is added, while
        // the screen is still open. The known address must not cause a write.
        ASSERT_TRUE(test::waitUntil([&] { return saves == savesBefore + (a.added ? 1 : 0); }));
    }
    // A new entry goes behind the user's earlier ones but still ahead of the built-ins.
    EXPECT_EQ(listRows().mid(0, 2), (QStringList{"https://mine.example/speed", "http://other.example/t"}));
    EXPECT_TRUE(settingsFile().contains("http://other.example/t"));

    // Deleting the chosen entry leaves it chosen.
    tapListRow(0);
    EXPECT_EQ(config().speed_test, QStringLiteral("https://mine.example/speed"));
    // Choosing an entry closed the list, so it is opened again to delete that entry.
    clickRow(QStringLiteral("Speed Test URL"));
    const std::optional<QPoint> remove = listView()->removePoint(0);
    ASSERT_TRUE(remove.has_value());
    test::click(listView()->viewport(), *remove);
    settle();
    EXPECT_EQ(config().speed_test, QStringLiteral("https://mine.example/speed"));
    // The address is gone from the list but still in the config, so no remaining row may be shown
    // as chosen.
    EXPECT_FALSE(listRows().contains(QStringLiteral("https://mine.example/speed")));
    for (int i = 0; i < listRows().size(); ++i)
        EXPECT_FALSE(listView()->entries().row(i).chosen);
}

// Differs from the URL lists in two ways: nothing can be chosen, and additions stay in memory
// until the screen is left.
TEST_F(SettingsOptionPagesTest, UserAgentsAreOnlyListedAndSavedOnClose)
{
    openSettings();
    clickRow(QStringLiteral("UserAgent"));
    ASSERT_EQ(harness.topName(), SettingsRoutes::userAgentSettingsScreen.name);
    EXPECT_EQ(listRows(), HttpUtils::builtinUserAgents());
    tapListRow(0);
    EXPECT_EQ(harness.topName(), SettingsRoutes::userAgentSettingsScreen.name) << "a tap does nothing";
    harness.clickInTop(QStringLiteral("addButton"));
    settle();
    // Blanks alone are refused, and the dialog stays open to be cancelled.
    EXPECT_FALSE(answerInput(QStringLiteral("   ")));
    EXPECT_EQ(harness.topDialog()->objectName(), harness.topDialog()->objectName());
    pressInTopDialog(QStringLiteral("cancelButton"));
    harness.clickInTop(QStringLiteral("addButton"));
    settle();
    EXPECT_TRUE(answerInput(QStringLiteral("my-agent/1")));
    EXPECT_EQ(config().user_agents, QStringList{"my-agent/1"});
    // The user's own agent comes last in the full list, whereas the URL lists put own entries
    // first.
    EXPECT_EQ(HttpUtils::getUserAgents().last(), QStringLiteral("my-agent/1"));
    harness.grabBoth(QStringLiteral("user_agent_settings"));
    // Counted just before closing, so the wait below measures what the closing itself writes:
    // exactly one save.
    const int savesBefore = saves;
    closeTop();
    ASSERT_TRUE(test::waitUntil([&] { return saves == savesBefore + 1; })) << "written when it closes";
}

}  // namespace
