#pragma once

#include <gtest/gtest.h>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

#include "foundation/app_flags.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/group_item_rows.h"
#include "settings_kit/group_screen.h"
#include "support/screen_harness.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/navigator.h"

// A shown window over a blank page, a fresh profile directory, and the ways to open an option page
// from that page and use its rows as a user does.
class OptionPagesTest : public test::TempProfileDir {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens a page over the root (not awaited) and lets it draw.
    void open(const std::function<QCoro::Task<void>(PageContext)>& show);
    PageContext rootContext() const { return root->context(); }

    GroupScreen* page() const;
    // The rows of the top page, in order over all cards; per card.
    QList<GroupItemRow*> rows() const;
    QList<int> rowsPerCard() const;
    QStringList labels() const;
    GroupItemRow* row(const QString& label) const;
    // What the row shows at its right: a push, text or choice row's value, or a field's text.
    QString valueOf(const QString& label) const;
    bool switchOn(const QString& label) const;
    // Whether the user can use the row: its switch or field is enabled, or it reacts to a tap.
    bool active(const QString& label) const;

    void clickRow(const QString& label) const;
    void flip(const QString& label) const;
    // Replaces the field's text as a paste would (one edit).
    void paste(const QString& label, const QString& text) const;
    // Types into the field key by key after clearing it.
    void retype(const QString& label, const QString& text) const;
    // Picks in the interval dialog: the number and the unit's label ("s(Seconds)", "d(Days)").
    void pickInterval(const QString& label, const QString& number, const QString& unit) const;
    // Picks the choice whose tile text is `tile` in the sheet of the choice row.
    void pickChoice(const QString& label, const QString& tile) const;
    // The generic editors: their header's add button, their entry rows, and the text dialog.
    void tapHeaderButton(const QString& name) const;
    void tapEntry(int row) const;
    void answerDialog(const QString& text) const;
    // The texts of the labels of the dialog on top.
    QStringList dialogTexts() const;

    QDialog* topDialog(const QString& route = {}) const { return harness.topDialog(route); }
    QString topName() const { return harness.topName(); }
    // Closes the top route by its back way and lets the page below redraw.
    void back() const;
    static void settle() { test::drainPostedEvents(); }

    test::ScreenHarness harness;
    Navigator* navigator = nullptr;
    test::BlankScreen* root = nullptr;
};
