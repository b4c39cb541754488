#include "screens/home/server_select_keywords_screen.h"

#include <QPainter>
#include <QVBoxLayout>

#include "i18n/translations.h"
#include "screens/home/server_select_list.h"
#include "screens/home/server_select_view.h"
#include "settings_kit/option_list_look.h"
#include "stores/server_manager.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"
#include "ui/page_header.h"
#include "ui/themes.h"

namespace {

QStringList& savedKeywords()
{
    return ServerManager::getUse().server_select_search_select;
}

TextInputOptions keywordInputOptions()
{
    TextInputOptions options;
    options.validator = [](const QString& text) { return !text.trimmed().isEmpty(); };
    return options;
}

}  // namespace

void ServerSelectKeywordsModel::reload()
{
    beginResetModel();
    endResetModel();
}

int ServerSelectKeywordsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(savedKeywords().size());
}

QVariant ServerSelectKeywordsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= savedKeywords().size() || role != Qt::DisplayRole)
        return {};
    return savedKeywords().at(index.row());
}

QRect ServerSelectKeywordsDelegate::removeRect(const QRect& row)
{
    return QRect(row.right() - 50, row.top(), 44, row.height());
}

QList<int> ServerSelectKeywordsDelegate::parts(const QModelIndex&) const
{
    return {kRemovePart};
}

QRect ServerSelectKeywordsDelegate::partRect(const QStyleOptionViewItem& option, const QModelIndex& index,
                                             int part) const
{
    return part == kRemovePart ? removeRect(option.rect) : RowDelegate::partRect(option, index, part);
}

void ServerSelectKeywordsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const
{
    const QRect row = option.rect;
    painter->save();
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = option.palette.color(QPalette::Text);
        hover.setAlphaF(0.05);
        painter->fillRect(row, hover);
    }
    QFont font = option.font;
    font.setPointSize(12);
    painter->setFont(font);
    painter->setPen(option.palette.color(QPalette::Text));
    const QRect remove = removeRect(row);
    const QRect word(row.left() + 15, row.top(), remove.left() - row.left() - 20, row.height());
    painter->drawText(visual(option, word), startAligned(option),
                      QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight, word.width()));
    const QRect icon = visual(option, remove);
    IconSet::paint(*painter, QRectF(icon.center().x() - 11, icon.center().y() - 11, 22, 22),
                   Icon::removeCircle, colors().danger);
    painter->restore();
    OptionListLook::paintRowSeparator(painter, option.palette, index, row);
}

ServerSelectKeywordsView::ServerSelectKeywordsView(QWidget* parent) : RowListView(parent)
{
    setObjectName(QStringLiteral("keywordList"));
    OptionListLook::setUp(this);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setRowDelegate(new ServerSelectKeywordsDelegate);
    connect(this, &RowListView::tapped, this, &ServerSelectKeywordsView::wordTapped);
    onPartTapped(ServerSelectKeywordsDelegate::kRemovePart, [this](int row) { Q_EMIT removeTapped(row); });
}

QPoint ServerSelectKeywordsView::removePoint(int row) const
{
    return pointOf(row, ServerSelectKeywordsDelegate::kRemovePart);
}

QPoint ServerSelectKeywordsView::wordPoint(int row) const
{
    return pointOf(row, RowDelegate::kRowPart);
}

ServerSelectKeywordsScreen::ServerSelectKeywordsScreen()
{
    setObjectName(QStringLiteral("ServerSelectKeywordsScreen"));
}

void ServerSelectKeywordsScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new PageHeader(this);
    auto* add = new GlyphButton(Icon::add, 24);
    add->setObjectName(QStringLiteral("addButton"));
    add->setFixedSize(50, 30);
    connect(add, &QToolButton::clicked, this, [this] { onTapAdd(); });
    header_->setAction(add);
    layout->addWidget(header_);
    list_ = new ServerSelectKeywordsView(this);
    list_->setModel(&model_);
    connect(list_, &ServerSelectKeywordsView::wordTapped, this, [this](int row) {
        if (row < savedKeywords().size() && navigator())
            navigator()->close(this, QVariant(savedKeywords().at(row)));
    });
    connect(list_, &ServerSelectKeywordsView::removeTapped, this, [this](int row) {
        if (row < savedKeywords().size())
            onTapDelete(savedKeywords().at(row));
    });
    connect(list_, &ServerSelectKeywordsView::longPressed, this, [this](int row) {
        if (row < savedKeywords().size())
            onLongPressEdit(row, savedKeywords().at(row));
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
    ServerSelectList::sortKeywords(savedKeywords());
    model_.reload();
}

QCoro::Task<> ServerSelectKeywordsScreen::onTapAdd()
{
    QPointer<ServerSelectKeywordsScreen> self(this);
    const auto texts = context().texts();
    auto input = DialogUtils::showTextInputDialog(context(), texts->meta.keywordOrRegx(), QString(),
                                                  keywordInputOptions());
    const auto text = co_await std::move(input);
    if (!self || !self->mounted() || !text || savedKeywords().contains(*text))
        co_return;
    savedKeywords().append(*text);
    ServerManager::saveUse();
    buildData();
    setState();
}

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
    if (position < 0 || position >= keywords.size() || *text == word || keywords.contains(*text))
        co_return;
    keywords[position] = *text;
    ServerManager::saveUse();
    buildData();
    setState();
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
    ServerSelectList::carryKeywordIntoUrltests(removed, std::nullopt);
}
