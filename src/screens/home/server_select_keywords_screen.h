#pragma once

#include <qcoro/qcorotask.h>

#include "ui/lasy_rendering_state.h"
#include "ui/row_list.h"

class PageHeader;
class RoutingNameListView;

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
    // The saved words, keyed by the word (the store keeps each once).
    KeyedRowModel<QString> model_;
    PageHeader* header_ = nullptr;
    RoutingNameListView* list_ = nullptr;
};
