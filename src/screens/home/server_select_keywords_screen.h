#pragma once

#include <qcoro/qcorotask.h>
#include <QAbstractListModel>

#include "ui/lasy_rendering_state.h"

class PageHeader;
class RoutingNameListView;

// The saved search keywords, as one list over the selection store's own list (never a copy).
class ServerSelectKeywordsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void reload();
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

// The candidate words: the user adds, renames and deletes them, and taps one to search for it. A rename
// or a delete is carried into the regular expressions of the custom automatic-selection groups.
class ServerSelectKeywordsScreen : public LasyRenderingState {
    Q_OBJECT
public:
    ServerSelectKeywordsScreen();

    // The words: a tap picks one, a tap on its remove icon deletes it, a press held for half a second
    // edits it.
    RoutingNameListView* list() const { return list_; }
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
    RoutingNameListView* list_ = nullptr;
};
