/*
 * Shows the saved search words in a list and lets the user pick, add, rename or delete them. The
 * words live in the server store; savedKeywords hands out a reference to them, and the model holds
 * only a copy for display. Each change therefore follows one path: alter the stored list, save it,
 * rebuild the model with buildData and ask for a redraw. Renaming and deleting then also update
 * the custom automatic-selection groups that use the word.
 */
#include "screens/home/server_select_keywords_screen.h"

#include <QVBoxLayout>

#include "i18n/translations.h"
#include "screens/home/server_select_list.h"
#include "screens/home/server_select_view.h"
#include "screens/routing/routing_name_list.h"
#include "stores/server_manager.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"

namespace {

// A reference into the store, not a copy: changing the list changes the store's state in memory,
// and saveUse must follow to keep it.
QStringList& savedKeywords()
{
    return ServerManager::getUse().server_select_search_select;
}

TextInputOptions keywordInputOptions()
{
    TextInputOptions options;
    // Refuses input that is empty or only white space. The trim serves the check alone and does
    // not alter the text.
    options.validator = [](const QString& text) { return !text.trimmed().isEmpty(); };
    return options;
}

}  // namespace

ServerSelectKeywordsScreen::ServerSelectKeywordsScreen() : model_([](const QString& word) { return word; })
{
    setObjectName(QStringLiteral("ServerSelectKeywordsScreen"));
}

void ServerSelectKeywordsScreen::setupUi()
{
    header_ = new PageHeader(this);
    auto* add = new GlyphButton(Icon::add, 24);
    add->setObjectName(QStringLiteral("addButton"));
    add->setFixedSize(50, 30);
    connect(add, &QToolButton::clicked, this, [this] { onTapAdd(); });
    header_->setAction(add);
    QVBoxLayout* layout = PageBody::stack(this, header_);
    // A word is picked where it is, so its rows have no forward arrow.
    list_ = new RoutingNameListView(this, false);
    list_->setObjectName(QStringLiteral("keywordList"));
    list_->setModel(&model_);
    connect(list_, &RoutingNameListView::rowTapped, this, [this](int row) {
        // Closes the screen with the word as its result, so whoever opened it receives the picked
        // word.
        if (row < model_.rowCount() && navigator())
            navigator()->close(this, QVariant(model_.row(row)));
    });
    connect(list_, &RoutingNameListView::removeTapped, this, [this](int row) {
        if (row < model_.rowCount())
            onTapDelete(model_.row(row));
    });
    connect(list_, &RowListView::longPressed, this, [this](int row) {
        // The position is looked up in the stored list by word instead of taking the row number.
        // If the word is no longer there, indexOf gives -1, which onLongPressEdit rejects.
        if (row < model_.rowCount())
            onLongPressEdit(int(savedKeywords().indexOf(model_.row(row))), model_.row(row));
    });
    layout->addWidget(list_, 1);
}

void ServerSelectKeywordsScreen::initState()
{
    buildData();
}

void ServerSelectKeywordsScreen::render()
{
    header_->setTitle(context().texts()->meta.candidateWord());
}

void ServerSelectKeywordsScreen::buildData()
{
    // Sorts the stored list itself, so the store and the rows share one order.
    ServerSelectList::sortKeywords(savedKeywords());
    model_.setRows(savedKeywords());
}

QCoro::Task<> ServerSelectKeywordsScreen::onTapAdd()
{
    // The screen can be closed while the dialog is open, so self is checked before any member is
    // used again.
    QPointer<ServerSelectKeywordsScreen> self(this);
    const auto texts = context().texts();
    auto input = DialogUtils::showTextInputDialog(context(), texts->meta.keywordOrRegx(), QString(),
                                                  keywordInputOptions());
    const auto text = co_await std::move(input);
    // A cancelled dialog gives no text. A word already saved is dropped without a message, because
    // the model uses the word as its key and needs each one once.
    if (!self || !self->mounted() || !text || savedKeywords().contains(*text))
        co_return;
    savedKeywords().append(*text);
    ServerManager::saveUse();
    buildData();
    setState();
}

// The word is taken by value because the coroutine outlives the call that started it; a reference
// could dangle by the time the dialog is answered.
QCoro::Task<> ServerSelectKeywordsScreen::onLongPressEdit(int position, QString word)
{
    QPointer<ServerSelectKeywordsScreen> self(this);
    const auto texts = context().texts();
    auto input =
        DialogUtils::showTextInputDialog(context(), texts->meta.keywordOrRegx(), word, keywordInputOptions());
    const auto text = co_await std::move(input);
    if (!self || !self->mounted() || !text)
        co_return;
    QStringList& keywords = savedKeywords();
    // The position dates from before the dialog, so it is checked against the list as it is now.
    // An unchanged word, or one that another entry already has, ends the edit without saving.
    if (position < 0 || position >= keywords.size() || *text == word || keywords.contains(*text))
        co_return;
    keywords[position] = *text;
    ServerManager::saveUse();
    buildData();
    setState();
    // Runs after the word itself is stored, with the old text as the search key, so the groups'
    // expressions follow the rename.
    ServerSelectList::carryKeywordIntoUrltests(word, *text);
}

void ServerSelectKeywordsScreen::onTapDelete(const QString& word)
{
    // A copy: the list entry goes away below.
    const QString removed = word;
    savedKeywords().removeOne(removed);
    ServerManager::saveUse();
    buildData();
    setState();
    // No replacement means that the word is taken out of the groups instead of being renamed
    // there.
    ServerSelectList::carryKeywordIntoUrltests(removed, std::nullopt);
}
