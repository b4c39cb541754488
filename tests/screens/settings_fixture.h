/*
 * Drives real settings pages inside a test screen harness, finding widgets by visible label or
 * object name and sending them clicks and typed text. SetUp installs the routes and the writer
 * before the harness opens, and TearDown closes the harness before it clears the hooks. Lookups
 * start from the navigator's current page and walk its cards and rows; the actions build on them,
 * then drain posted events so that the next lookup sees the result. Saves go through a counting
 * writer that still writes a file, so a test can check both the number of saves and the content.
 */
#pragma once

// The settings page's fixture: a temporary profile directory, the settings routes, a counted settings
// writer, and the hands that find, tap, flip and pick rows of the page on top.
#include <gtest/gtest.h>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolButton>
#include <nlohmann/json.hpp>

#include "foundation/app_flags.h"
#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"
#include "platform/system_scheme_utils.h"
#include "screens/frame/biz.h"
#include "screens/settings/about_screen.h"
#include "screens/settings/settings_pages.h"
#include "screens/settings/settings_routes.h"
#include "screens/settings/settings_screen.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/group_item_rows.h"
#include "settings_kit/group_screen.h"
#include "stores/remote_config.h"
#include "stores/setting_manager.h"
#include "support/file_dialog_driver.h"
#include "support/screen_harness.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"
#include "ui/themes.h"
#include "ui/webview_helper.h"

// Helpers that use ASSERT_* or FAIL() must return void, and a failure in one ends only that
// helper: the calling test carries on unless it checks for the failure itself.
class SettingsScreenTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        SettingsRoutes::registerRoutes(harness.routes);
        // Installed before open(), so a save made while the harness opens is counted too. The
        // lambda is not a coroutine itself; it only forwards to one.
        SettingManager::setWriterForTest(
            [this](QString path, Json json) { return countedWrite(this, path, json); });
        navigator = harness.open();
    }
    void TearDown() override
    {
        // The pages go first, while the hooks and the temporary directory they may use are still
        // in place.
        harness.close();
        WebviewHelper::setOpenPageCount({});
        WebviewHelper::setInAppOpener(nullptr);
        TempProfileDir::TearDown();
    }

    // A static coroutine with by-value arguments: path and json are copied into the coroutine
    // frame, so they don't depend on the caller's objects. The result is an error text, or nullopt
    // when the file was opened and written.
    static QCoro::Task<std::optional<QString>> countedWrite(SettingsScreenTest* self, QString path, Json json)
    {
        // Counted before the file is opened, so a save that fails with "cannot write" still
        // counts.
        ++self->saves;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            co_return QStringLiteral("cannot write");
        file.write(QByteArray::fromStdString(json.dump(2)));
        co_return std::nullopt;
    }

    SettingsScreen* openSettings()
    {
        settingsPage = harness.push(new SettingsScreen, SettingsRoutes::settingsScreen.name);
        return settingsPage;
    }
    void closeTop()
    {
        navigator->pop();
        settle();
    }
    static void settle() { test::drainPostedEvents(); }

    // The cards of the page on top: the settings page or an option page over it.
    QList<GroupCard*> cards() const
    {
        if (auto* group = qobject_cast<GroupScreen*>(navigator->currentPage()))
            return group->pageView()->cards();
        if (auto* settings = qobject_cast<SettingsScreen*>(navigator->currentPage()))
            return settings->pageView()->cards();
        if (auto* about = qobject_cast<AboutScreen*>(navigator->currentPage()))
            return about->pageView()->cards();
        // Any other page, or none, yields an empty list, so row() then finds nothing.
        return {};
    }
    static QString labelOf(GroupItemRow* row)
    {
        auto* label = row->findChild<GroupItemLabel*>(QStringLiteral("label"));
        return label ? label->fullText() : QString();
    }
    // `card` must be the index of an existing card, counted from 0: value() gives a null pointer
    // outside the list, and it is dereferenced here.
    QStringList cardLabels(int card) const
    {
        QStringList out;
        for (GroupItemRow* row : cards().value(card)->rows())
            out << labelOf(row);
        return out;
    }
    // Searches afresh on each call, in card and then row order. When two rows share a label, the
    // first one wins.
    GroupItemRow* row(const QString& label) const
    {
        for (GroupCard* card : cards())
            for (GroupItemRow* r : card->rows())
                if (labelOf(r) == label)
                    return r;
        return nullptr;
    }
    QString valueOf(const QString& label) const
    {
        GroupItemRow* r = row(label);
        // A marker text keeps a missing row apart from a row whose value is empty.
        if (!r)
            return QStringLiteral("<no row>");
        // The value widget may be of either type under the same object name; a GroupItemLabel is
        // tried first, for its fullText().
        if (auto* value = r->findChild<GroupItemLabel*>(QStringLiteral("value")))
            return value->fullText();
        auto* plain = r->findChild<QLabel*>(QStringLiteral("value"));
        return plain ? plain->text() : QString();
    }
    // False also when the row or its switch is missing, so a false result alone does not prove
    // that the switch is there and off.
    bool switchOn(const QString& label) const
    {
        GroupItemRow* r = row(label);
        auto* button = r ? r->findChild<GroupSwitchButton*>(QStringLiteral("switch")) : nullptr;
        return button && button->isOn();
    }
    // Scrolls the row into the page's view, as a user would before tapping it.
    static void reveal(QWidget* r)
    {
        // Climbs from the row itself to the nearest enclosing scroll area and stops there; outer
        // ones are not scrolled.
        for (QWidget* w = r; w; w = w->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
                scroll->ensureWidgetVisible(r, 0, 0);
                break;
            }
        settle();
    }
    void clickRow(const QString& label) const
    {
        GroupItemRow* r = row(label);
        ASSERT_NE(r, nullptr) << label.toStdString();
        reveal(r);
        // Taps 20 pixels in from the right edge at half height: in a row 300 wide and 50 high that
        // is (280, 25).
        test::click(r, QPoint(r->width() - 20, r->height() / 2));
        settle();
    }
    void flip(const QString& label) const
    {
        GroupItemRow* r = row(label);
        ASSERT_NE(r, nullptr) << label.toStdString();
        reveal(r);
        // Clicks the switch itself rather than the row, so the row must contain one.
        test::click(r->findChild<GroupSwitchButton*>(QStringLiteral("switch")));
        settle();
    }
    void pick(const QString& label, const QString& choice) const
    {
        clickRow(label);
        // The tiles are looked up only once the sheet has come to rest. A row that opens no sheet
        // makes this wait fail.
        ASSERT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
        QWidget* overlay = test::sheetOverlay(navigator);
        for (auto* tile : overlay->findChildren<QPushButton*>(QStringLiteral("choiceTile")))
            if (tile->text() == choice) {
                test::click(tile);
                settle();
                return;
            }
        FAIL() << "no choice " << choice.toStdString();
    }
    // Types into the open input dialog and presses OK; answers whether the dialog closed.
    bool answerInput(const QString& text) const
    {
        // A QPointer turns null if the dialog is deleted while the click or settle() runs, which
        // keeps the check at the end valid.
        QPointer<QDialog> dialog = harness.topDialog();
        if (!dialog)
            return false;
        auto* field = dialog->findChild<QLineEdit*>();
        // Selecting everything first makes the typed text replace the old value instead of joining
        // it.
        field->selectAll();
        field->setFocus();
        test::typeText(field, text);
        // QLineEdit does not apply its validator to setText(), so the field gets the text even
        // where typed keys were rejected, and the OK handler has to judge it.
        field->setText(text);
        test::click(dialog->findChild<QPushButton*>(QStringLiteral("okButton")));
        settle();
        // False means the dialog is still visible; the early return gives false as well when no
        // dialog was open.
        return !dialog || !dialog->isVisible();
    }
    // Types `text` into the number dialog on top and presses Ok; answers the text of the alert that
    // refuses it (closed again, back over the dialog that stays open), empty when none came.
    QString refusalOf(const QString& text) const
    {
        if (answerInput(text))
            return {};
        // Read before the alert is dismissed, since the press may destroy its label.
        const QString said = topDialogText();
        if (!said.isEmpty())
            pressInTopDialog(QStringLiteral("okButton"));
        return said;
    }
    void pressInTopDialog(const QString& button) const
    {
        QDialog* dialog = harness.topDialog();
        ASSERT_NE(dialog, nullptr);
        test::click(dialog->findChild<QPushButton*>(button));
        settle();
    }
    // Empty both when no dialog is open and when the top one has no "messageLabel".
    QString topDialogText() const
    {
        QDialog* dialog = harness.topDialog();
        auto* label = dialog ? dialog->findChild<QLabel*>(QStringLiteral("messageLabel")) : nullptr;
        return label ? label->text() : QString();
    }
    // Picks `path` in the file dialog a tap opened, as a user does, and waits until the dialog is gone.
    static void chooseFile(const QString& path)
    {
        QFileDialog* dialog = test::waitForFileDialog();
        ASSERT_NE(dialog, nullptr);
        test::chooseInFileDialog(dialog, path);
        ASSERT_TRUE(test::waitForFileDialogClosed());
        settle();
    }
    QByteArray settingsFile() const { return readFile(QStringLiteral("zelvin_setting.json")); }

    test::ScreenHarness harness;
    Navigator* navigator = nullptr;
    SettingsScreen* settingsPage = nullptr;
    // Counts write attempts, not successes. GoogleTest builds a new fixture object for each test,
    // so it starts at 0 every time.
    int saves = 0;
};

// Returns a reference, so assigning through it changes the manager's own settings. It is inline so
// that several test sources can include this header without duplicate definitions.
inline SettingConfig& config()
{
    return SettingManager::getConfig();
}
