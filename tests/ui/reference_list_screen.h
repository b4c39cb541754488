#pragma once

// The reference for a screen with a long list (servers, connections, records). Copy its shape beside
// ReferenceScreen's:
//  - the rows live in a model (ReferenceListModel), drawn by one delegate in one view;
//  - typing in the search field changes the model's search once per keystroke; `render()` only writes
//    the few texts around the list;
//  - the poll writes live values into the model by key; it never calls setState, because nothing
//    outside the list changes.
#include <QTimer>

#include "reference_list_model.h"
#include "ui/lasy_rendering_state.h"

class QLabel;
class RowListView;
class PageHeader;
class TextFieldEx;

class ReferenceListScreen : public LasyRenderingState {
    Q_OBJECT
public:
    static constexpr int kDefaultRows = 50'000;

    explicit ReferenceListScreen(int rows = kDefaultRows);

    ReferenceListModel& model() { return model_; }
    // One poll: new latencies for the rows the view shows (tests drive it by hand).
    void pollLatencies();

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    int rowsToLoad_;
    int pollRound_ = 0;
    ReferenceListModel model_;
    QTimer poll_;

    PageHeader* header_ = nullptr;
    TextFieldEx* search_ = nullptr;
    QLabel* countLabel_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    RowListView* list_ = nullptr;
};
