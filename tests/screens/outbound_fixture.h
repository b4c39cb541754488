#pragma once

#include <gtest/gtest.h>
#include <QPushButton>
#include <memory>
#include <optional>

#include "settings_kit/group_item_rows.h"
#include "settings_kit/group_screen.h"
#include "stores/server_config.h"
#include "support/screen_harness.h"
#include "support/temp_profile_dir.h"

// A profile list stand-in over a temporary profile directory with one profile in the store, and the
// ways a user acts on the server editor and the pages it opens: rows found by their labels, typing,
// switches, choices from the bottom sheet, list editors, back and done.
class OutboundEditorFixture : public test::TempProfileDir {
protected:
    void SetUp() override;
    void TearDown() override;

    // A profile "p1" in the store holding the servers given as outbound maps; remote when `url` is set.
    ServerConfigGroupItemPtr addProfile(const QList<Json>& servers, const QString& url = {},
                                        bool enabled = true);

    // Runs the editor calls of the profile list; `finished`/`answer` tell how the call ended.
    void startEdit(ServerConfigGroupItemPtr profile, ProxyConfigPtr server);
    void startAdd(ServerConfigGroupItemPtr profile);
    bool finished() const { return outcome_->done; }
    bool answer() const { return outcome_->answer; }

    // Picks `type` in the type dialog of an add and confirms it.
    void pickType(const QString& type);

    GroupScreen* topPage() const;
    QList<GroupItemRow*> rows() const;
    QStringList labels() const;
    GroupItemRow* row(const QString& label) const;
    // What a row shows: a field's text, a choice's value, "on"/"off" for a switch.
    QString shown(const QString& label) const;
    QString hint(const QString& label) const;
    bool rowEnabled(const QString& label) const;

    void type(const QString& label, const QString& text);
    void clear(const QString& label);
    void flip(const QString& label);
    void tap(const QString& label);
    // Taps the row and picks the tile of `key` in the sheet; false when no such tile is offered.
    bool choose(const QString& label, const QString& key);
    // The keys offered by the sheet of a choice row, and which one is marked; the sheet is closed again.
    QStringList offered(const QString& label, QString* marked = nullptr);
    // Adds `entries` in the list editor on top, one by one.
    void addEntries(const QStringList& entries);
    void back();
    void done();

    // The text of the alert on top (empty when none) and closing it.
    QString alertText() const;
    void closeAlert();

    static void settle();
    // The core's schema check of what the core gets for `server`, leaving out the keys of other
    // programs that the tests put into stored maps ("note_of_other_program", "future_*_key").
    static std::vector<std::string> schemaFaults(const ProxyConfig& server);

    test::ScreenHarness harness;
    Navigator* navigator = nullptr;
    test::BlankScreen* list = nullptr;

public:
    // The configuration key of the field a row is named for in the language shown: the cases speak of
    // rows by their keys.
    static QString keyOf(const QString& name);

    struct Outcome {
        bool done = false;
        bool answer = false;
    };

private:
    std::shared_ptr<Outcome> outcome_ = std::make_shared<Outcome>();
};
