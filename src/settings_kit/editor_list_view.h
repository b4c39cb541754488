#pragma once

#include <QStringList>

#include "ui/row_list.h"

// The rows of the generic list and map editors: one text per row, drawn in red when marked invalid or
// as dots when the texts are secrets, and a red remove icon at the right. The texts are a snapshot of
// the caller's collection that the editor writes again on every draw; the view hears only of the rows
// that came, went or changed, so a redraw keeps the scroll position.
struct EditorListEntry {
    QString text;
    bool invalid = false;
    bool obscured = false;
    bool operator==(const EditorListEntry&) const = default;
};

class EditorListModel : public KeyedRowModel<EditorListEntry> {
public:
    enum Role { InvalidRole = KeyRole + 1, ObscuredRole };

    explicit EditorListModel(QObject* parent = nullptr);

    // Answers whether anything changed.
    bool setEntries(const QStringList& texts, const QList<bool>& invalid, bool obscured);
    const QStringList& texts() const { return texts_; }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QStringList texts_;
    QList<bool> invalid_;
    bool obscured_ = false;
};

class EditorRowDelegate : public RowDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 50;
    static constexpr int kInset = 10;
    static constexpr int kRemoveBoxWidth = 30;
    static constexpr int kRemoveIconSize = 26;
    static constexpr int kRemovePart = 1;

    EditorRowDelegate() : RowDelegate(kRowHeight) {}
    QList<int> parts(const QModelIndex& index) const override;
    QRect partRect(const QStyleOptionViewItem& option, const QModelIndex& index, int part) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // Where a row's remove icon reacts, in the row's rectangle laid out left to right.
    static QRect removeBox(const QRect& row);
    // What a secret entry shows in place of its text.
    static QString obscured(const QString& text);
};

// The list of an editor: tells which row was tapped, and whether on its remove icon.
class EditorListView : public RowListView {
    Q_OBJECT
public:
    explicit EditorListView(QWidget* parent = nullptr);
    EditorListModel& entries() { return model_; }
    // The centre of row `row`'s text and of its remove icon, where a user's click lands.
    QPoint textPoint(int row) const;
    QPoint removePoint(int row) const;

Q_SIGNALS:
    void rowTapped(int row);
    void removeTapped(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    EditorListModel model_;
};
