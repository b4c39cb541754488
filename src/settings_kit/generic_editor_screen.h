#pragma once

#include <QStringList>
#include <optional>

#include "ui/glyph_button.h"
#include "ui/lasy_rendering_state.h"

class EditorListView;
class PageHeader;

// The frame of the generic list and map editors: the page header with an optional action at the
// right (an add button), then the rows of the caller's collection, each with its remove icon. The
// collection belongs to the caller and is edited in place; every draw shows what it holds at that
// moment, and nothing of it is kept here.
class GenericEditorScreen : public LasyRenderingState {
    Q_OBJECT
public:
    EditorListView* listView() const { return list_; }
    PageHeader* header() const { return header_; }
    GlyphButton* actionButton() const { return action_; }

protected:
    // `action` none: an empty box at the right of the header.
    GenericEditorScreen(QString title, std::optional<Icon> action);

    void setupUi() override;
    void render() override;

    // The rows' texts now, which of them are drawn in red, and whether they are secrets.
    virtual QStringList rowTexts() const = 0;
    virtual QList<bool> invalidRows(const QStringList& texts) const;
    virtual bool obscured() const { return false; }
    virtual void rowTapped(int row, const QString& text) = 0;
    virtual void removeTapped(int row, const QString& text) = 0;
    virtual void actionTapped() {}

    QString title_;

private:
    std::optional<Icon> actionGlyph_;
    PageHeader* header_ = nullptr;
    GlyphButton* action_ = nullptr;
    EditorListView* list_ = nullptr;
};
