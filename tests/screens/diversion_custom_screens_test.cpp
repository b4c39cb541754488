// The custom diversion groups as a user drives them over the home screen: the list (add, rename,
// reorder, delete, export, import), the editor with its checks and pickers, the rules checklist, and
// the first run's preset step; the built configuration and a running core follow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QStringListModel>
#include <QToolButton>

#include "home_fixture.h"
#include "i18n/app_locale.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "routing_screen_helpers.h"
#include "screens/routing/diversion_group_custom_edit_screen.h"
#include "screens/routing/diversion_group_custom_screen.h"
#include "screens/routing/diversion_rules_custom_set_screen.h"
#include "screens/routing/routing_name_list.h"
#include "screens/routing/routing_routes.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/group_item_rows.h"
#include "settings_kit/multi_select_screen.h"
#include "settings_kit/settings_kit_routes.h"
#include "stores/diversion_custom_rules.h"
#include "stores/ruleset_codes_utils.h"
#include "support/core_schema.h"
#include "support/file_dialog_driver.h"
#include "support/temp_profile_dir.h"
#include "support/test_paths.h"
#include "ui/elided_label.h"

namespace {

// A double click as the window system sends it: a click, then the double-click press and its release.
void doubleClickAt(QWidget* viewport, QPoint at)
{
    // Qt reports a double click as press, release, double-click press, release, so the plain click
    // comes first and the receiver sees its single tap before it learns of the second one. That is
    // what lets the tests check that a double tap does not also count as a tap.
    test::click(viewport, at);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &dbl);
    // The last but one argument is the set of buttons held once the event has happened: the left
    // one for the press above, none for this release. With the button still held here, a view
    // could go on as if a drag were under way.
    QMouseEvent up(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(viewport, &up);
    test::drainPostedEvents();
}

using EditField = DiversionEditField;

// Shared by the tests of the custom group screens. The helpers drive the pages through the
// navigator and the widgets' object names, while the static ones read or write the stored groups
// and outbound choices directly, so a test can compare what a page shows with what is kept.
class DiversionCustomScreensTest : public HomeFixture {
protected:
    void beforeHome() override
    {
        // Both sets of routes are needed: the list, the editor and the checklist are pushed by
        // routing routes, and the editor's pickers open the multi-select screen of the settings
        // kit. The first-run fixture calls this method before adding its own files.
        RoutingRoutes::registerRoutes(routes);
        SettingsKitRoutes::registerRoutes(routes);
        useShippedCodeListsAndPresets();
    }
    void TearDown() override
    {
        // The editor's Wi-Fi source is replaced through a static call, so the replacement is not
        // bound to one screen. Resetting it here rather than at the end of a test also covers a
        // test that a failed ASSERT ends early.
        DiversionGroupCustomEditScreen::resetForTest();
        HomeFixture::TearDown();
    }

    QString topName() const { return harness.topName(); }
    // Null when the navigator has no route or the route's widget is gone. Callers pass the result
    // to qobject_cast, which turns both null and a page of another type into null.
    QWidget* topPage() const
    {
        return navigator->topRoute() ? navigator->topRoute()->widget.data() : nullptr;
    }
    bool waitForTop(const QString& name)
    {
        // Posted events are drained on every poll, so page changes that are queued on the event
        // loop get their turn before the name is compared. The result is false when the wait runs
        // out, and callers assert on it before they cast the page.
        return test::waitUntil([&] {
            test::drainPostedEvents();
            return topName() == name;
        });
    }

    // Opens the list with default arguments, which leaves the editor with its full form. The
    // EXPECT records a failure but does not stop, so the result may be null and callers check it
    // first.
    DiversionGroupCustomScreen* openList()
    {
        navigator->push(RoutingRoutes::diversionGroupCustomScreen, DiversionGroupCustomArgs{});
        EXPECT_TRUE(waitForTop(QStringLiteral("DiversionGroupCustomScreen")));
        return qobject_cast<DiversionGroupCustomScreen*>(topPage());
    }

    // More, then one of the sheet's entries.
    void sheetEntry(DiversionGroupCustomScreen* list, const char* entry)
    {
        test::click(list->findChild<QWidget*>("moreButton"));
        // The click goes to the button's place on screen, so the sheet has to stop moving first.
        // An ASSERT in this helper returns from the helper alone; the calling test goes on to its
        // next line.
        ASSERT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
        auto* button = test::sheetOverlay(navigator)->findChild<QPushButton*>(entry);
        ASSERT_NE(button, nullptr) << entry;
        test::click(button);
        test::drainPostedEvents();
    }

    // Gives back the error the dialog shows, or an empty string when the name was taken. After a
    // refusal the dialog stays open, so the next call types into the same one without another trip
    // through the sheet.
    QString enterName(const QString& name) { return test::enterNameInDialog(harness, name); }

    // One line a time, Enter between them.
    static void typeLines(QPlainTextEdit* field, const QStringList& lines)
    {
        // Enter goes before each line but the first, so three lines get two line breaks and the
        // text does not end in an empty line. Typing by key, unlike setPlainText, runs the field's
        // own key handling.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
                QCoreApplication::sendEvent(field, &enter);
            }
            test::typeText(field, lines[i]);
        }
    }

    // Reads the names from the stored set in stored order, not from the list widget; comparing it
    // with the list's names() shows whether page and store agree.
    static QStringList groupNames()
    {
        QStringList names;
        for (const auto& g : ServerManager::getDiversionCustomGroup()->groups)
            names << g->name;
        return names;
    }

    // Records an outbound for a custom group. The entry is tied to the group by name alone, which
    // is why a rename has to rewrite it. It is appended without a look for an earlier entry of
    // that name, and settingOf() would return the earlier one.
    static void choose(const QString& name, const QString& serverGroup, const QString& serverName)
    {
        auto s = std::make_shared<DiversionGroupSetting>();
        s->diversion_groupid = QStringLiteral("custom");
        s->diversion_name = name;
        s->server_groupid = serverGroup;
        s->server_name = serverName;
        ServerManager::getUse().diversion_group.append(s);
    }

    // Finds the outbound choice of a custom group by its exact name, or null when there is none.
    // The group id is compared as well, since entries of other diversion groups may share the
    // list.
    static DiversionGroupSettingPtr settingOf(const QString& name)
    {
        for (const auto& s : ServerManager::getUse().diversion_group)
            if (s->diversion_groupid == QLatin1String("custom") && s->diversion_name == name)
                return s;
        return nullptr;
    }

    void doubleClick(QWidget* viewport, QPoint at) { doubleClickAt(viewport, at); }
};

}  // namespace

// One long scenario whose steps build on each other: the core is started first, so that the group
// added, edited, renamed and moved afterwards can reach it only through the reload at the end.
TEST_F(DiversionCustomScreensTest, AGroupAddedEditedRenamedAndMovedRoutesThroughTheRunningCore)
{
    test::click(connectButton());
    ASSERT_TRUE(test::waitUntil(
        [&] { return home->serverState().serviceState == VpnServiceState::connected; }, 30000));
    DiversionGroupCustomScreen* list = openList();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->names().isEmpty()) << "the custom set is made when missing";

    // The name dialog refuses what cannot be a name, and keeps what was typed otherwise.
    sheetEntry(list, "addEntry");
    // 33 characters is one over the limit of 32. The next name is three spaces and is refused as
    // empty, so names are trimmed before they are judged. Both refusals leave the dialog open, and
    // "Work" then goes into it.
    EXPECT_EQ(enterName(QString(33, QLatin1Char('x'))), QStringLiteral("Remarks up to 32 characters"));
    EXPECT_EQ(enterName(QStringLiteral("   ")), QStringLiteral("Remarks can not be empty"));
    EXPECT_EQ(enterName(QStringLiteral("Work")), QString());
    for (const char* name : {"Games", "Streaming"}) {
        sheetEntry(list, "addEntry");
        EXPECT_EQ(enterName(QString::fromUtf8(name)), QString());
    }
    sheetEntry(list, "addEntry");
    // Spaces around the name do not make it a new one: " Work " is trimmed to "Work", which is
    // taken. The refused dialog is still up after this and has to be cancelled, or it would cover
    // the list for the steps that follow.
    EXPECT_EQ(enterName(QStringLiteral(" Work ")),
              QStringLiteral("Remark already exists, please use another name"));
    topDialog(UiRoutes::showTextInputDialog)->findChild<QPushButton*>("cancelButton")->click();
    test::drainPostedEvents();
    EXPECT_EQ(list->names(), (QStringList{"Work", "Games", "Streaming"}));
    // Read while the list is still open, so the save cannot have come from leaving the page.
    EXPECT_TRUE(readFile(QStringLiteral("zelvin_routing_group.json")).contains("\"Streaming\""))
        << "adding saves at once";
    EXPECT_FALSE(AppFlags::serverDirty) << "an empty group routes nothing";

    // A tap opens the editor (once the double-tap time is over).
    RoutingNameListView* rows = list->list();
    test::click(rows->viewport(), rows->namePoint(0));
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionGroupCustomEditScreen")));
    auto* editor = qobject_cast<DiversionGroupCustomEditScreen*>(topPage());
    // The any-or-all selector shows here because the list was opened without a single field to
    // edit; the editor opened for one connection value hides it.
    EXPECT_TRUE(editor->findChild<QWidget*>("logicRow")->isVisible());
    EXPECT_TRUE(editor->findChild<QRadioButton*>("orChoice")->isChecked())
        << "a new group matches any condition";
    typeLines(editor->field(EditField::domain), {"example.com", "example.com", " www.example.org"});
    test::typeText(editor->field(EditField::ipCidr), QStringLiteral("10.1.2.0/24"));
    test::typeText(editor->field(EditField::port), QStringLiteral("8443"));
    // The hyphen is the mistake this step is after: the form takes a range written with a colon,
    // as in "1000:2000" further down.
    test::typeText(editor->field(EditField::portRange), QStringLiteral("1000-2000"));
    // The network picker adds what is ticked.
    test::drainPostedEvents();
    // The picker button may lie outside the visible part of the form, where a click at its
    // position would not reach it. The drains before and after let the layout settle, first from
    // the typed text and then from the scrolling.
    editor->findChild<QScrollArea*>("fieldScroll")->ensureWidgetVisible(editor->picker(EditField::network));
    test::drainPostedEvents();
    test::click(editor->picker(EditField::network));
    ASSERT_TRUE(waitForTop(SettingsKitRoutes::multiSelectScreen));
    auto* picker = qobject_cast<MultiSelectScreen*>(topPage());
    // The page is on top before its choices are there, and a row can only be ticked once they have
    // loaded. Row 1 is the second choice, which the field afterwards shows as "udp".
    ASSERT_TRUE(test::waitUntil([&] { return picker->loaded(); }));
    auto* choices = picker->findChild<MultiSelectListView*>();
    test::click(choices->viewport(), choices->checkPoint(1));
    test::click(picker->findChild<QWidget*>("doneButton"));
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionGroupCustomEditScreen")));
    EXPECT_EQ(editor->field(EditField::network)->toPlainText(), QStringLiteral("udp"));
    harness.grabBoth(QStringLiteral("diversion_group_custom_edit"));

    // The port range is refused as a whole, and nothing of the form is taken.
    test::click(editor->findChild<QWidget*>("doneButton"));
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    EXPECT_EQ(topDialog(UiRoutes::showAlertDialog)->findChild<QLabel*>("messageLabel")->text(),
              QStringLiteral("Invalid [Port range]:1000-2000"));
    topDialog(UiRoutes::showAlertDialog)->findChild<QPushButton*>("okButton")->click();
    test::drainPostedEvents();
    // The domain typed above was valid, yet the stored group is still empty: a single bad field
    // keeps the whole form from being written.
    EXPECT_TRUE(ServerManager::getDiversionCustomGroup()->groups[0]->domain.isEmpty());
    // Only the faulty field is replaced. The other fields still hold what was typed before the
    // refusal, so the second Done stores all of them together.
    editor->field(EditField::portRange)->setPlainText(QStringLiteral("1000:2000"));
    test::click(editor->findChild<QWidget*>("doneButton"));
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionGroupCustomScreen")));
    const DiversionRulesGroupPtr work = ServerManager::getDiversionCustomGroup()->groups[0];
    EXPECT_EQ(work->domain, (QStringList{"example.com", "www.example.org"}));
    EXPECT_EQ(work->ip_cidr, QStringList{"10.1.2.0/24"});
    EXPECT_EQ(work->port, QList<qint64>{8443});
    EXPECT_EQ(work->network, QStringList{"udp"});
    // The flag was down while the group was empty. Now that the group has conditions, the running
    // core's configuration is out of date and needs a reload.
    EXPECT_TRUE(AppFlags::serverDirty);

    // The outbound is chosen, and the custom groups switched on, on the rules overview; a rename
    // carries the choice along.
    choose(QStringLiteral("Work"), QStringLiteral("direct"), QStringLiteral("direct_out"));
    ServerManager::getCustomGroup()->enableDiversionRules = true;
    doubleClick(rows->viewport(), rows->namePoint(0));
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showTextInputDialog) != nullptr; }));
    EXPECT_EQ(topDialog(UiRoutes::showTextInputDialog)->findChild<QLineEdit*>("textField")->text(), "Work");
    // The group's own current name counts as taken too, so confirming the dialog unchanged is
    // refused. The dialog stays open and "Office" is typed into it next.
    EXPECT_EQ(enterName(QStringLiteral("Work")),
              QStringLiteral("Remark already exists, please use another name"));
    EXPECT_EQ(enterName(QStringLiteral("Office")), QString());
    // A single tap opens the editor only after the double-click interval. Waiting 50 ms beyond it
    // gives a wrongly pending tap the time to fire; without the wait the next check would pass
    // before the editor could appear.
    test::spin(QApplication::doubleClickInterval() + 50);
    test::drainPostedEvents();
    EXPECT_EQ(topName(), QStringLiteral("DiversionGroupCustomScreen")) << "a double tap opens no editor";
    EXPECT_EQ(list->names(), (QStringList{"Office", "Games", "Streaming"}));
    // Choices are looked up by name, so the entry made for "Work" must now be found as "Office",
    // and no entry may remain under the old name.
    ASSERT_TRUE(settingOf(QStringLiteral("Office")));
    EXPECT_FALSE(settingOf(QStringLiteral("Work")));

    // Dragging the first row below the third.
    test::Pointer hand(navigator->window());
    hand.press(rows->viewport()->mapToGlobal(rows->namePoint(0)));
    // The 15 pixels below the third name put the drop past that row, so "Office" lands last:
    // Office, Games, Streaming becomes Games, Streaming, Office.
    hand.moveTo(rows->viewport()->mapToGlobal(rows->namePoint(2) + QPoint(0, 15)));
    hand.release();
    test::drainPostedEvents();
    EXPECT_EQ(list->names(), (QStringList{"Games", "Streaming", "Office"}));
    // The stored set already has the new order while the list is open; the file is looked at only
    // after the list has been left.
    EXPECT_EQ(groupNames(), (QStringList{"Games", "Streaming", "Office"}));
    EXPECT_EQ(topName(), QStringLiteral("DiversionGroupCustomScreen")) << "a drag is no tap";
    harness.grabBoth(QStringLiteral("diversion_group_custom"));

    // Leaving the list writes the new order; the return home reloads the core with the group's rule.
    navigator->backFrom(list);
    ASSERT_TRUE(waitForTop(QStringLiteral("HomeScreen")));
    const QByteArray stored = readFile(QStringLiteral("zelvin_routing_group.json"));
    EXPECT_LT(stored.indexOf("\"Streaming\""), stored.indexOf("\"Office\""));
    // An empty result means that the reload met no error. It also takes the dirty flag down, which
    // had been up since the editor stored the conditions.
    EXPECT_FALSE(test::run(home->road().checkAndReload()).has_value());
    EXPECT_FALSE(AppFlags::serverDirty);
    EXPECT_TRUE(coreRunning());
    const auto config = JsonUtils::parse(readFile(QStringLiteral("service_core.json")));
    ASSERT_TRUE(config);
    EXPECT_THAT(test::validateCoreConfig(*config), ::testing::IsEmpty());
    // All three values must be found in one and the same rule, as conditions spread over separate
    // rules would not be this group. dump() writes out nested parts as well, so it does not matter
    // how deep in the rule a condition sits.
    bool routed = false;
    for (const Json& rule : (*config)["route"]["rules"])
        routed = routed || (rule.dump().find("www.example.org") != std::string::npos &&
                            rule.dump().find("10.1.2.0/24") != std::string::npos &&
                            rule.dump().find("8443") != std::string::npos);
    EXPECT_TRUE(routed) << (*config)["route"]["rules"].dump(2);
}

// The more sheet names what each entry adds, and the preset entry opens the preset under that name.
TEST_F(DiversionCustomScreensTest, TheMoreSheetSaysWhatEachEntryAdds)
{
    DiversionGroupCustomScreen* list = openList();
    ASSERT_NE(list, nullptr);
    test::click(list->findChild<QWidget*>("moreButton"));
    ASSERT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
    QStringList entries;
    for (const QPushButton* entry : test::sheetOverlay(navigator)->findChildren<QPushButton*>())
        entries << entry->text();
    // removeDuplicates works on a copy and keeps the first of equal texts, so the two lists are
    // equal only when no two buttons of the sheet read alike.
    QStringList distinct = entries;
    distinct.removeDuplicates();
    EXPECT_EQ(distinct, entries) << entries.join(QStringLiteral(" | ")).toStdString();
    auto* preset = test::sheetOverlay(navigator)->findChild<QPushButton*>("presetEntry");
    ASSERT_NE(preset, nullptr);
    // The text is copied before the tap, because the button belongs to the sheet and the page
    // title is compared with it after the sheet has closed.
    const QString presetText = preset->text();
    EXPECT_EQ(presetText, QStringLiteral("Preset [Custom Diversion Group]"));
    harness.grabBoth(QStringLiteral("diversion_group_custom_more"));

    test::click(preset);
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionRulesCustomSetScreen")));
    auto* checklist = qobject_cast<DiversionRulesCustomSetScreen*>(topPage());
    // rules() is null until the preset has been loaded, which happens after the page is already on
    // top. The drain that follows lets the rows and the title be laid out before they are read.
    ASSERT_TRUE(test::waitUntil([&] { return checklist->rules() != nullptr; }));
    test::drainPostedEvents();
    const auto* title = checklist->findChild<ElidedLabel*>("pageTitle");
    EXPECT_EQ(title->fullText(), presetText);
    // text() is what the label draws and fullText() what it was given; they differ when the title
    // had to be shortened to fit.
    EXPECT_EQ(title->text(), title->fullText()) << "the preset's title shows whole";
    harness.grabBoth(QStringLiteral("diversion_rules_custom_set_preset"));
}

// The region's preset reads in the user's language, its rules' names included, and the groups it
// makes are named as the user read them.
TEST_F(DiversionCustomScreensTest, ThePresetsRulesAreNamedInTheUsersLanguage)
{
    // Language, translation tables and layout direction belong to the whole process. The guard
    // puts them back even when an ASSERT returns from the middle of the loop, so the next test
    // does not start in Arabic and right to left.
    const auto leave = qScopeGuard([] {
        LocaleSettings::instance().resetForTest();
        Translations::resetTablesForTest();
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    });
    SettingManager::getConfig().region_code = QStringLiteral("CN");
    for (const AppLocale locale : {AppLocale::zhCn, AppLocale::ar}) {
        // The language is set before the list is opened, so both pages are built in it. The texts
        // are fetched anew in each round, after the change, to compare with the right language.
        test::run(LocaleSettings::instance().setLocale(locale));
        const auto texts = LocaleSettings::instance().translations();
        DiversionGroupCustomScreen* list = openList();
        ASSERT_NE(list, nullptr);
        sheetEntry(list, "presetEntry");
        ASSERT_TRUE(waitForTop(QStringLiteral("DiversionRulesCustomSetScreen")));
        auto* checklist = qobject_cast<DiversionRulesCustomSetScreen*>(topPage());
        ASSERT_TRUE(test::waitUntil([&] { return checklist->rules() != nullptr; }));
        test::drainPostedEvents();
        QStringList shown;
        // Only what the user can see is collected: hidden labels and empty ones are left out, as
        // the check on Latin letters below is about the visible page.
        for (const QLabel* label : checklist->rows()->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty())
                shown << label->text();
        const QString direct = texts->outboundRuleMode.direct();
        // In Arabic the line is read from the right, so the arrow between rule and outbound is
        // turned round to keep pointing at the outbound.
        const QString arrow = locale == AppLocale::ar ? QStringLiteral("  <-  ") : QStringLiteral("  ->  ");
        for (const QString& name :
             {texts->DiversionPreset.chinaDirect(), texts->DiversionPreset.chinaServicesDirect()})
            EXPECT_TRUE(shown.contains(name + arrow + direct)) << shown.join(" | ").toStdString();
        // The pattern looks for Latin letters alone, so digits, brackets and the arrows between
        // rule and outbound do not trip it.
        for (const QString& text : shown)
            EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
                << "English on a page of another language: " << text.toStdString();
        harness.grabBoth(QStringLiteral("diversion_preset_") + languageCode(locale));
        test::click(checklist->findChild<QWidget*>("doneButton"));
        ASSERT_TRUE(waitForTop(QStringLiteral("DiversionGroupCustomScreen")));
        // Asks for the name among the groups and not for an exact list, since nothing here clears
        // the groups of the first language before the second round adds its own.
        EXPECT_TRUE(groupNames().contains(texts->DiversionPreset.chinaDirect()))
            << groupNames().join(',').toStdString();
        // Takes the list off the stack, so the next round opens a new one over the home screen.
        // With the old list still on top, the wait for its name could be met before the new page
        // is there.
        navigator->pop();
        test::drainPostedEvents();
    }
}

// A round trip: two groups are put into the store, exported, cleared and imported, and the store
// must then match the JSON taken at the start. Two faulty files follow, one refused outright and
// one of which only the good rule is offered.
TEST_F(DiversionCustomScreensTest, ExportedGroupsComeBackThroughTheImportChecklist)
{
    // This is a handle on the stored set, not a copy: the groups appended here show up in the
    // list, and the import's result is read back through it.
    auto custom = ServerManager::getDiversionCustomGroup();
    for (const char* name : {"Mail", "Video"}) {
        auto g = std::make_shared<DiversionRulesGroup>();
        g->name = QString::fromUtf8(name);
        g->groupid = QStringLiteral("custom");
        // The size before the append is the new group's position, so Mail gets 0 and Video gets 1.
        // The index is part of the group's data and has to fit its place in the list.
        g->index = custom->groups.size();
        g->domain = {QString::fromUtf8(name).toLower() + QStringLiteral(".example.com")};
        custom->groups.append(g);
    }
    custom->groups[1]->port = {443};
    choose(QStringLiteral("Mail"), QStringLiteral("direct"), QStringLiteral("direct_out"));
    // Video is given one particular server where Mail goes direct, because the two kinds of choice
    // come through an export differently: "direct" is kept, while the server comes back as the
    // current selection.
    choose(QStringLiteral("Video"), QStringLiteral("p1"), QStringLiteral("HK 01"));
    const Json before = custom->toJson();

    DiversionGroupCustomScreen* list = openList();
    ASSERT_NE(list, nullptr);
    sheetEntry(list, "exportEntry");
    QFileDialog* save = test::waitForFileDialog();
    ASSERT_NE(save, nullptr);
    test::chooseInFileDialog(save, file(QStringLiteral("rules.json")));

    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(file(QStringLiteral("rules.json"))); }));
    const QByteArray exported = readFile(QStringLiteral("rules.json"));
    EXPECT_TRUE(exported.startsWith("{\n  \"rules\": [")) << exported.toStdString();

    // The groups and their choices go; the file brings them back.
    custom->groups.clear();
    // The choices are kept apart from the groups, so clearing the groups does not remove them. If
    // they stayed, the lookup of Video after the import would find the old entry with "p1".
    ServerManager::getUse().diversion_group.clear();
    sheetEntry(list, "importEntry");
    QFileDialog* open = test::waitForFileDialog();
    ASSERT_NE(open, nullptr);
    test::chooseInFileDialog(open, file(QStringLiteral("rules.json")));
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionRulesCustomSetScreen")));
    auto* checklist = qobject_cast<DiversionRulesCustomSetScreen*>(topPage());
    EXPECT_EQ(checklist->findChild<ElidedLabel*>("pageTitle")->fullText(), QStringLiteral("Import"));
    const QList<GroupCard*>& cards = checklist->rows()->cards();
    ASSERT_EQ(cards.size(), 1);
    QStringList rowTexts;
    for (GroupSwitchButton* s : cards[0]->findChildren<GroupSwitchButton*>())
        EXPECT_TRUE(s->isOn()) << "an exported rule is on";
    for (QLabel* label : cards[0]->findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("->")))
            rowTexts << label->text();
    // Mail was set to direct and reads so; Video was set to server "HK 01" of "p1", and the file
    // brings it back as "Current Selected".
    EXPECT_EQ(rowTexts, (QStringList{"Mail  ->  Direct", "Video  ->  Current Selected"}));
    EXPECT_EQ(checklist->findChild<QWidget*>("backButton") != nullptr, true);
    harness.grabBoth(QStringLiteral("diversion_rules_custom_set"));
    test::click(checklist->findChild<QWidget*>("doneButton"));
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionGroupCustomScreen")));
    EXPECT_EQ(list->names(), (QStringList{"Mail", "Video"}));
    // Compares the whole set and not just the names, so the domains, Video's port 443 and the
    // order must all have survived the file.
    EXPECT_EQ(custom->toJson(), before) << "the same rules";
    EXPECT_EQ(settingOf(QStringLiteral("Video"))->server_groupid, QStringLiteral("currentSelected"));
    EXPECT_TRUE(AppFlags::serverDirty);

    // A file that is no JSON is refused with its fault; a bad rule is named, the good one offered.
    writeFile(QStringLiteral("broken.json"), "{\"rules\": [");
    // In the second rule the domain regex "(" opens a group and never closes it, so it cannot
    // compile. The first rule is sound and has to outlive its neighbour's fault.
    writeFile(
        QStringLiteral("mixed.json"),
        R"({"rules":[{"name":"ok","switch":true,"domain":["ok.com"]},{"name":"bad","domain_regex":["("]}]})");
    sheetEntry(list, "importEntry");
    open = test::waitForFileDialog();
    test::chooseInFileDialog(open, file(QStringLiteral("broken.json")));
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    EXPECT_FALSE(topDialog(UiRoutes::showAlertDialog)->findChild<QLabel*>("messageLabel")->text().isEmpty());
    topDialog(UiRoutes::showAlertDialog)->findChild<QPushButton*>("okButton")->click();
    test::drainPostedEvents();
    EXPECT_EQ(topName(), QStringLiteral("DiversionGroupCustomScreen"));

    sheetEntry(list, "importEntry");
    open = test::waitForFileDialog();
    test::chooseInFileDialog(open, file(QStringLiteral("mixed.json")));
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    EXPECT_THAT(
        topDialog(UiRoutes::showAlertDialog)->findChild<QLabel*>("messageLabel")->text().toStdString(),
        ::testing::HasSubstr("bad: Invalid [Domain Regex]:("));
    topDialog(UiRoutes::showAlertDialog)->findChild<QPushButton*>("okButton")->click();
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionRulesCustomSetScreen")));
    checklist = qobject_cast<DiversionRulesCustomSetScreen*>(topPage());
    // Only "ok" is left to choose from: the rule named in the alert was dropped, and closing the
    // alert led on to the checklist instead of back to the list.
    ASSERT_EQ(checklist->rules()->rules.size(), 1);
    // Back imports nothing.
    test::click(checklist->findChild<QWidget*>("backButton"));
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionGroupCustomScreen")));
    EXPECT_EQ(list->names(), (QStringList{"Mail", "Video"}));
}

// Follows a value taken from a connection, here an address, through the list into a group's
// editor, which then shows that one field. The second half opens the editor directly by the
// group's name, for the Wi-Fi field and its picker.
TEST_F(DiversionCustomScreensTest, OpenedWithAConnectionsValueEveryEditorShowsThatFieldAlone)
{
    auto custom = ServerManager::getDiversionCustomGroup();
    auto g = std::make_shared<DiversionRulesGroup>();
    g->name = QStringLiteral("Mine");
    g->groupid = QStringLiteral("custom");
    // A new group starts with "or", so this one is set to "and" on purpose: if the hidden selector
    // wrote its starting value back on Done, the flag would change and the check below would
    // notice.
    g->or_ = false;
    g->ip_cidr = {QStringLiteral("10.0.0.1/32")};
    // The pointer is shared with the stored set, so what the editor writes can be read through g
    // after Done.
    custom->groups.append(g);
    // Stands in for the device's Wi-Fi lookup and answers with a name in quotes and an address
    // with spaces around it. The picker must offer Home Net, without the quotes.
    DiversionGroupCustomEditScreen::setWifiSourceForTest([]() -> QCoro::Task<std::pair<QString, QString>> {
        co_return std::make_pair(QStringLiteral("\"Home Net\""), QStringLiteral(" aa:bb:cc:dd:ee:ff "));
    });
    DiversionGroupCustomArgs args{
        DiversionGroupCustomEditOptions::single(EditField::ipCidr, QStringLiteral("10.0.0.2"))};
    navigator->push(RoutingRoutes::diversionGroupCustomScreen, args);
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionGroupCustomScreen")));
    auto* list = qobject_cast<DiversionGroupCustomScreen*>(topPage());
    test::click(list->list()->viewport(), list->list()->namePoint(0));
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionGroupCustomEditScreen")));
    auto* editor = qobject_cast<DiversionGroupCustomEditScreen*>(topPage());
    EXPECT_FALSE(editor->findChild<QWidget*>("logicRow")->isVisible());
    // field() is null for a field the form does not show. Walking through all of them proves that
    // the address field is there and that no other is.
    for (int i = 0; i < kDiversionEditFieldCount; ++i)
        EXPECT_EQ(editor->field(EditField(i)) != nullptr, EditField(i) == EditField::ipCidr) << i;
    EXPECT_EQ(editor->field(EditField::ipCidr)->toPlainText(), QStringLiteral("10.0.0.1/32\n10.0.0.2/32\n"));
    test::click(editor->findChild<QWidget*>("doneButton"));
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionGroupCustomScreen")));
    EXPECT_EQ(g->ip_cidr, (QStringList{"10.0.0.1/32", "10.0.0.2/32"}));
    EXPECT_FALSE(g->or_) << "the hidden selector leaves the logic alone";

    // The Wi-Fi picker offers the network the device is on, without its quotes.
    const DiversionGroupCustomEditArgs wifiArgs{
        QStringLiteral("Mine"), DiversionGroupCustomEditOptions::single(EditField::wifiSsid, QString())};
    navigator->push(RoutingRoutes::diversionGroupCustomEditScreen, wifiArgs);
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionGroupCustomEditScreen")));
    editor = qobject_cast<DiversionGroupCustomEditScreen*>(topPage());
    test::click(editor->picker(EditField::wifiSsid));
    ASSERT_TRUE(waitForTop(SettingsKitRoutes::multiSelectScreen));
    auto* picker = qobject_cast<MultiSelectScreen*>(topPage());
    ASSERT_TRUE(test::waitUntil([&] { return picker->loaded(); }));
    // The picker's only item is the network the replaced source reports, so ticking row 0 picks it
    // and Done writes its name into the field.
    ASSERT_EQ(picker->model().totalCount(), 1);
    EXPECT_EQ(picker->model().shownItem(0).id, QStringLiteral("Home Net"));
    auto* choices = picker->findChild<MultiSelectListView*>();
    test::click(choices->viewport(), choices->checkPoint(0));
    test::click(picker->findChild<QWidget*>("doneButton"));
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionGroupCustomEditScreen")));
    EXPECT_EQ(editor->field(EditField::wifiSsid)->toPlainText(), QStringLiteral("Home Net"));
}

namespace {

// The first run with the routing screens in place: the preset checklist comes after the region.
class DiversionPresetFirstRunTest : public DiversionCustomScreensTest {
protected:
    // Leaves the user agreement unaccepted, so that the app begins with its first-run pages. It is
    // done in the constructor because GoogleTest runs SetUp, which prepares the home screen, only
    // afterwards.
    DiversionPresetFirstRunTest() { withAgreement = false; }
    void beforeHome() override
    {
        DiversionCustomScreensTest::beforeHome();
        // The agreement page reads its text from the assets folder, so a short one is put there
        // before the first page opens. mkpath creates missing parent folders too, and the file is
        // flushed and closed when the QFile goes out of scope.
        const QString folder = PathUtils::assetsDir() + QStringLiteral("/txts");
        QDir().mkpath(folder);
        QFile agreement(folder + QStringLiteral("/user_agreement_en.txt"));
        ASSERT_TRUE(agreement.open(QIODevice::WriteOnly));
        agreement.write("1. Terms\n");
    }
};

}  // namespace

TEST_F(DiversionPresetFirstRunTest, TheRegionsPresetIsOfferedWithoutAWayBack)
{
    SettingManager::getConfig().region_code = QStringLiteral("RU");
    for (const QString& page :
         {QStringLiteral("UserAgreementScreen"), QStringLiteral("LanguageSettingsScreen"),
          QStringLiteral("AccessibilityScreen"), QStringLiteral("RegionSettingsScreen")}) {
        // Each page has to be on top before its button is looked up, as topPage() would otherwise
        // still give the one before it. If a page does not come, the message shows which routes
        // are on the stack.
        ASSERT_TRUE(waitForTop(page))
            << page.toStdString() << navigator->routeNames().join(',').toStdString();
        const char* button = page == QLatin1String("UserAgreementScreen") ? "acceptButton" : "forwardButton";
        topPage()->findChild<QPushButton*>(button)->click();
    }
    ASSERT_TRUE(waitForTop(QStringLiteral("DiversionRulesCustomSetScreen")));
    auto* checklist = qobject_cast<DiversionRulesCustomSetScreen*>(topPage());
    ASSERT_TRUE(test::waitUntil([&] { return checklist->rules() != nullptr; }));
    test::drainPostedEvents();
    EXPECT_EQ(checklist->findChild<QWidget*>("backButton"), nullptr);
    EXPECT_EQ(checklist->forwardButton()->text(), QStringLiteral("Next"));
    const auto* rules = checklist->rules();
    ASSERT_FALSE(rules->rules.isEmpty());
    // The region was set to RU before the pages were walked through, and the region page was left
    // with its forward button alone, so the preset is the one for Russia.
    EXPECT_EQ(rules->rules.first().name, QStringLiteral("Russia Direct"));
    test::pressKey(checklist, Qt::Key_Escape);
    test::drainPostedEvents();
    EXPECT_EQ(topName(), QStringLiteral("DiversionRulesCustomSetScreen")) << "back is refused";

    // The rule that starts off is switched on by the user; the right arrow reaches Next.
    const QList<GroupSwitchButton*> switches = checklist->rows()->findChildren<GroupSwitchButton*>();
    // There is one switch per rule and they come in the same order, which lets an index found
    // among the rules pick the matching switch.
    ASSERT_EQ(switches.size(), rules->rules.size());
    const qsizetype offRule = std::find_if(rules->rules.cbegin(), rules->rules.cend(),
                                           [](const DiversionCustomRule& r) { return !r.switch_; }) -
                              rules->rules.cbegin();
    // With no rule switched off, find_if returns the end and the index equals the number of rules,
    // say 5 of 5. The assert stops the test there, before that index is used on either list.
    ASSERT_LT(offRule, switches.size());
    test::click(switches[offRule]);
    test::drainPostedEvents();
    EXPECT_TRUE(rules->rules[offRule].switch_);
    harness.grabBoth(QStringLiteral("diversion_rules_custom_set_first_run"));
    // Taken now: the checklist and the rules it holds go when it closes.
    QStringList expected;
    // The names are taken without regard to switch_, so each listed rule has to turn up as a
    // group, in this order.
    for (const DiversionCustomRule& rule : rules->rules)
        expected << rule.name;
    const QString switchedOn = rules->rules[offRule].name;
    test::pressKey(checklist, Qt::Key_Right);
    // Asks the window for its focus widget instead of asking the button whether it has focus,
    // because hasFocus() also depends on the window being the active one, which a test window need
    // not be.
    EXPECT_EQ(checklist->forwardButton()->window()->focusWidget(), checklist->forwardButton());
    test::pressKey(checklist->forwardButton(), Qt::Key_Return);
    ASSERT_TRUE(waitForTop(QStringLiteral("NoviceScreen")));
    EXPECT_EQ(groupNames(), expected);
    // A rule that is switched on brings an outbound choice along with its group, so the one the
    // user turned on must now have an entry.
    EXPECT_TRUE(settingOf(switchedOn));
    EXPECT_TRUE(AppFlags::serverDirty);
}

namespace {

// The name list alone, in a shown window.
class RoutingNameListTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        navigator = harness.open();
        // The harness root is the parent and owns the view, so TearDown does not delete it. The
        // model is a member of the fixture, as setModel does not take ownership.
        view = new RoutingNameListView(harness.root());
        view->setDoubleTapEnabled(true);
        view->setReorderable(true);
        view->setModel(&model);
        // No layout places the view, so it gets a fixed size; the points of names and remove icons
        // depend on it.
        view->setGeometry(0, 0, 380, 400);
        view->show();
        // Both signals are written as text into one list, in the order they come, so a single
        // comparison covers which gestures were heard, on which rows and in what order.
        QObject::connect(view, &RoutingNameListView::doubleTapped,
                         [this](int row) { heard << QStringLiteral("double %1").arg(row); });
        QObject::connect(view, &RoutingNameListView::reorderRequested, [this](int from, int to) {
            heard << QStringLiteral("move %1 %2").arg(from).arg(to);
        });
    }
    void TearDown() override
    {
        // The direction is set for the whole application, and the test here ends right to left, so
        // it is put back before the next test. The screen is then closed while the profile folder
        // still exists.
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        harness.close();
        TempProfileDir::TearDown();
    }
    void doubleClick(QPoint at) { doubleClickAt(view->viewport(), at); }
    void drag(QPoint from, QPoint to)
    {
        // The pointer works in global coordinates, so points of the view are mapped first. Press,
        // move and release go through the window as a real drag does, and the drain lets a queued
        // request arrive before the test reads it.
        test::Pointer hand(navigator->window());
        hand.press(view->viewport()->mapToGlobal(from));
        hand.moveTo(view->viewport()->mapToGlobal(to));
        hand.release();
        test::drainPostedEvents();
    }

    test::ScreenHarness harness;
    Navigator* navigator = nullptr;
    QStringListModel model{
        QStringList{QStringLiteral("Work"), QStringLiteral("Games"), QStringLiteral("Streaming")}};
    RoutingNameListView* view = nullptr;
    QStringList heard;
};

}  // namespace

// Read right to left the remove icon is drawn at the left; a press on it there neither drags its row
// nor counts as a double tap on the name, as on the right when read left to right.
TEST_F(RoutingNameListTest, TheRemoveIconIsNoHandleInEitherDirection)
{
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
        QGuiApplication::setLayoutDirection(direction);
        // The change of direction has to reach the view before the points are asked for, or they
        // would belong to the old layout. The record is cleared so that the second round does not
        // see the first one's gestures.
        test::drainPostedEvents();
        heard.clear();
        const QPoint remove = view->removePoint(0);
        // The view is 380 wide, so the icon's x must be below roughly 190 when read right to left
        // and not below it otherwise. This makes sure that the gestures really start on the side
        // where the icon is drawn.
        EXPECT_EQ(remove.x() < view->viewport()->width() / 2, direction == Qt::RightToLeft);
        doubleClick(remove);
        drag(remove, view->namePoint(2) + QPoint(0, 15));
        EXPECT_TRUE(heard.isEmpty()) << heard.join(", ").toStdString();
        // The same two gestures on names must be heard, which shows that the silence above came
        // from the icon and not from events that never arrived.
        doubleClick(view->namePoint(1));
        drag(view->namePoint(0), view->namePoint(2) + QPoint(0, 15));
        // The 3 is a place between rows and not a row: with three rows, 0 to 2, dropping below the
        // last one asks for the slot after it.
        EXPECT_EQ(heard, (QStringList{"double 1", "move 0 3"}));
    }
}
