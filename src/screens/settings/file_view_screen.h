#pragma once

#include "screens/settings/settings_routes.h"
#include "ui/lasy_rendering_state.h"

class CodeView;
class PageHeader;
class QLabel;
class QToolButton;

// A text handed to the page in a read-only code view with line numbers and highlighting, with buttons
// to select all, copy, paste and cut. What paste and cut change is shown only, never kept.
class FileViewScreen : public LasyRenderingState {
    Q_OBJECT
public:
    explicit FileViewScreen(FileViewScreenArgs args);

    CodeView* view() const { return view_; }

protected:
    void setupUi() override;
    void render() override;

private:
    FileViewScreenArgs args_;
    bool darkShown_ = false;

    PageHeader* header_ = nullptr;
    CodeView* view_ = nullptr;
    QLabel* plainNotice_ = nullptr;
    QToolButton* selectAll_ = nullptr;
    QToolButton* copy_ = nullptr;
    QToolButton* paste_ = nullptr;
    QToolButton* cut_ = nullptr;
};
