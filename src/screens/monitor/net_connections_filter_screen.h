#pragma once

#include <QMetaType>
#include <memory>

#include "core/controller/net_connections_model.h"
#include "ui/lasy_rendering_state.h"
#include "ui/row_list.h"

class PageHeader;
class TextFieldEx;

// The filter screen's arguments: the values the list holds, and the caller's selection, which the
// screen edits in place.
struct NetConnectionsFilterArgs {
    NetConnectionFilter options;
    std::shared_ptr<NetConnectionFilter> filter;
};
Q_DECLARE_METATYPE(NetConnectionsFilterArgs)

// A section title or one candidate with its check box.
struct NetConnectionsFilterRow {
    QString key;
    bool title = false;
    QString text;
    bool checked = false;
    bool operator==(const NetConnectionsFilterRow&) const = default;
};

class NetConnectionsFilterDelegate : public RowDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 40;
    static constexpr int kCheckPart = 1;
    NetConnectionsFilterDelegate() : RowDelegate(kRowHeight) {}
    QList<int> parts(const QModelIndex& index) const override;
    QRect partRect(const QStyleOptionViewItem& option, const QModelIndex& index, int part) const override;
    bool rowTaps(const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// Picks, facet by facet, the values a connection list shows. It answers true when the user pressed
// done after a change; the selection itself changes in place as the boxes are ticked.
class NetConnectionsFilterScreen : public LasyRenderingState {
    Q_OBJECT
public:
    explicit NetConnectionsFilterScreen(NetConnectionsFilterArgs args);

    KeyedRowModel<NetConnectionsFilterRow>& rows() { return rows_; }
    RowListView* list() const { return list_; }
    TextFieldEx* searchField() const { return search_; }
    bool changed() const { return changed_; }

    // Ticks or clears the candidate of a shown row.
    void toggle(int shownRow);
    void onTapClear();
    void onTapDone();

protected:
    void setupUi() override;
    void initState() override;
    void render() override;

private:
    OrderedTextSet* selectionSet(const QString& section) const;
    void buildData();
    void loadSearch(const QString& text);

    NetConnectionsFilterArgs args_;
    NetConnectionFilter shownOptions_;
    bool changed_ = false;
    KeyedRowModel<NetConnectionsFilterRow> rows_;

    PageHeader* header_ = nullptr;
    TextFieldEx* search_ = nullptr;
    RowListView* list_ = nullptr;
};
