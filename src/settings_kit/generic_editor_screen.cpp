/*
 * Builds the frame that the list and map editors share and fills it on each render. setupUi
 * creates the header, the optional action button and the list, and has to run before render, which
 * uses them without a null check. Taps on the list come back to the subclass as hook calls with a
 * row number and its text.
 */
#include "settings_kit/generic_editor_screen.h"

#include <QVBoxLayout>

#include "settings_kit/editor_list_view.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"

GenericEditorScreen::GenericEditorScreen(QString title, std::optional<Icon> action)
    : title_(std::move(title)), actionGlyph_(action)
{
}

void GenericEditorScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new PageHeader(this);
    if (actionGlyph_) {
        action_ = new GlyphButton(*actionGlyph_, 26);
        action_->setObjectName(*actionGlyph_ == Icon::add ? QStringLiteral("addButton")
                                                          : QStringLiteral("doneButton"));
        action_->setFixedSize(50, 30);
        connect(action_, &QToolButton::clicked, this, [this] { actionTapped(); });
        header_->setAction(action_);
    }
    layout->addWidget(header_);
    list_ = new EditorListView(this);
    connect(list_, &EditorListView::rowTapped, this, [this](int row) {
        // The text is taken from the list's snapshot, not from rowTexts(), so the hook gets what
        // was last drawn. A row outside the snapshot is dropped.
        const QStringList& texts = list_->entries().texts();
        if (row >= 0 && row < texts.size())
            rowTapped(row, texts[row]);
    });
    connect(list_, &EditorListView::removeTapped, this, [this](int row) {
        const QStringList& texts = list_->entries().texts();
        if (row >= 0 && row < texts.size())
            removeTapped(row, texts[row]);
    });
    layout->addWidget(list_, 1);
}

QList<bool> GenericEditorScreen::invalidRows(const QStringList&) const
{
    // No flags at all means no red rows, since the model takes a missing flag as false.
    return {};
}

void GenericEditorScreen::render()
{
    header_->setTitle(title_);
    const QStringList texts = rowTexts();
    list_->entries().setEntries(texts, invalidRows(texts), obscured());
}
