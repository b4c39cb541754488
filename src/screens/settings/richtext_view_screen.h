#pragma once

#include "screens/settings/settings_routes.h"
#include "ui/lasy_rendering_state.h"

class PageHeader;
class QLabel;
class QToolButton;

// A plain text handed to the page, or read from a file of the program's asset folder when no text is
// given, optionally with a menu to copy and share it.
class RichtextViewScreen : public LasyRenderingState {
    Q_OBJECT
public:
    explicit RichtextViewScreen(RichtextViewScreenArgs args);

    const QString& shownText() const { return text_; }
    // The text of the asset `assetFile`, or why it could not be read.
    static QString loadAsset(const QString& assetFile);

protected:
    void setupUi() override;
    void initState() override;
    void render() override;

private:
    QCoro::Task<void> showMore();
    QCoro::Task<void> share();

    RichtextViewScreenArgs args_;
    QString text_;

    PageHeader* header_ = nullptr;
    QToolButton* more_ = nullptr;
    QLabel* body_ = nullptr;
};
