#pragma once

#include <qcoro/qcorotask.h>
#include <QAbstractListModel>

#include "ui/lasy_rendering_state.h"
#include "ui/row_list.h"

class PageHeader;

// The saved search keywords, as one list over the selection store's own list (never a copy).
class ServerSelectKeywordsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void reload();
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

class ServerSelectKeywordsDelegate : public RowDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 50;
    static constexpr int kRemovePart = 1;
    ServerSelectKeywordsDelegate() : RowDelegate(kRowHeight) {}
    // The remove icon's box, left to right.
    static QRect removeRect(const QRect& row);
    QList<int> parts(const QModelIndex& index) const override;
    QRect partRect(const QStyleOptionViewItem& option, const QModelIndex& index, int part) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// A tap on a word, a tap on its remove icon, and a press held for half a second.
class ServerSelectKeywordsView : public RowListView {
    Q_OBJECT
public:
    explicit ServerSelectKeywordsView(QWidget* parent = nullptr);
    QPoint removePoint(int row) const;
    QPoint wordPoint(int row) const;

Q_SIGNALS:
    void wordTapped(int row);
    void removeTapped(int row);
};

// The candidate words: the user adds, renames and deletes them, and taps one to search for it. A rename
// or a delete is carried into the regular expressions of the custom automatic-selection groups.
class ServerSelectKeywordsScreen : public LasyRenderingState {
    Q_OBJECT
public:
    ServerSelectKeywordsScreen();

    ServerSelectKeywordsView* list() const { return list_; }
    void buildData();
    QCoro::Task<> onTapAdd();
    QCoro::Task<> onLongPressEdit(int position, QString word);
    void onTapDelete(const QString& word);

protected:
    void setupUi() override;
    void initState() override;
    void render() override;

private:
    ServerSelectKeywordsModel model_;
    PageHeader* header_ = nullptr;
    ServerSelectKeywordsView* list_ = nullptr;
};
