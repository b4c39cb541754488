#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QStringList>
#include <optional>

#include "settings_kit/setting_rows.h"
#include "ui/lasy_rendering_state.h"
#include "ui/row_list.h"

class PageHeader;
class GlyphButton;

// One entry of a built-in list screen: built-in entries cannot be removed; the chosen one is marked.
struct BuiltinListEntry {
    QString text;
    bool builtin = false;
    bool chosen = false;
    bool operator==(const BuiltinListEntry&) const = default;
};

class BuiltinListModel : public KeyedRowModel<BuiltinListEntry> {
public:
    enum Role { BuiltinRole = KeyRole + 1, ChosenRole };
    explicit BuiltinListModel(QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

class BuiltinListView : public RowListView {
    Q_OBJECT
public:
    explicit BuiltinListView(QWidget* parent = nullptr);
    BuiltinListModel& entries() { return model_; }
    QPoint textPoint(int row) const;
    // None when the row has no remove icon.
    std::optional<QPoint> removePoint(int row) const;

Q_SIGNALS:
    void rowTapped(int row);
    void removeTapped(int row);

private:
    BuiltinListModel model_;
};

// A fixed list of built-in entries that the user extends with entries of their own (kept in a list
// of the settings), and, where the screen has a chosen entry, picks the one the program uses. The
// user's entries come first, then the built-ins; an add or a delete is written to the settings file
// at once.
class BuiltinListScreen : public LasyRenderingState {
    Q_OBJECT
public:
    BuiltinListView* listView() const { return list_; }
    // The rows as shown, user entries first.
    const QStringList& rows() const { return rows_; }

    // Whether an added URL may join a list of test addresses.
    static bool isTestUrl(const QString& text);

protected:
    struct Kind {
        QString (*title)(const PageContext& context);
        QString (*addTitle)(const PageContext& context);
        QStringList builtins;
        SettingField<QStringList> stored;
        // None: nothing is chosen here and taps do nothing.
        std::optional<SettingField<QString>> chosen;
        bool urls;
        bool saveOnClose;
    };
    explicit BuiltinListScreen(Kind kind);

    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    void _buildData();
    void onTapDelete(const QString& entry);
    void tapped(int row);
    static QCoro::Task<void> onTapAdd(QPointer<BuiltinListScreen> self);

    Kind kind_;
    QStringList rows_;
    PageHeader* header_ = nullptr;
    GlyphButton* add_ = nullptr;
    BuiltinListView* list_ = nullptr;
};

class UrlTestSettingsScreen : public BuiltinListScreen {
    Q_OBJECT
public:
    UrlTestSettingsScreen();
    static const QStringList& builtins();
};

class SpeedTestSettingsScreen : public BuiltinListScreen {
    Q_OBJECT
public:
    SpeedTestSettingsScreen();
    static const QStringList& builtins();
};

class UserAgentSettingsScreen : public BuiltinListScreen {
    Q_OBJECT
public:
    UserAgentSettingsScreen();
};
