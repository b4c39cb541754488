/*
 * Shows a long list under a search field, with a count of shown and total rows. Typing goes
 * through setState() into the model's search, then render() reads the counts back and swaps the
 * list for a label when nothing matches. pollLatencies() bypasses render() and writes straight
 * into the model. Both use widgets created in setupUi(), so that has to run first.
 */
#include "reference_list_screen.h"

#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include "i18n/translations.h"
#include "reference_row_delegate.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/text_field_ex.h"

ReferenceListScreen::ReferenceListScreen(int rows) : rowsToLoad_(rows)
{
    setObjectName(QStringLiteral("ReferenceListScreen"));
}

void ReferenceListScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    header_ = new PageHeader(this);
    layout->addWidget(header_);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 0, 16, 0);
    search_ = new TextFieldEx(this);
    search_->setObjectName(QStringLiteral("searchField"));
    search_->setClearButtonEnabled(true);
    // Blanks are trimmed here, not in the model. A blank typed at the end still passes through
    // setState(), but the model gets the text it already has and keeps its filter.
    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { setState([this, text] { model_.setSearch(text.trimmed()); }); });
    countLabel_ = new QLabel(this);
    countLabel_->setObjectName(QStringLiteral("countLabel"));
    RenderUtils::setColorRole(countLabel_, ColorRole::muted);
    searchRow->addWidget(search_, 1);
    searchRow->addWidget(countLabel_);
    layout->addLayout(searchRow);

    list_ = new RowListView(this);
    list_->setObjectName(QStringLiteral("rowList"));
    // Every row has the same height: the view then lays out 50,000 rows without asking each one.
    list_->setUniformItemSizes(true);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setRowDelegate(new ReferenceRowDelegate);
    list_->setModel(&model_);
    layout->addWidget(list_, 1);

    emptyLabel_ = new QLabel(this);
    emptyLabel_->setObjectName(QStringLiteral("emptyLabel"));
    emptyLabel_->setAlignment(Qt::AlignCenter);
    RenderUtils::setColorRole(emptyLabel_, ColorRole::muted);
    emptyLabel_->hide();
    // The same stretch as the list: only one of the two is visible at a time, and it fills the
    // space below the search row.
    layout->addWidget(emptyLabel_, 1);
}

void ReferenceListScreen::initState()
{
    // Real screens take their rows from a manager and register its listeners here.
    model_.setRows(ReferenceListModel::sampleRows(rowsToLoad_));
    poll_.setInterval(1000);
    connect(&poll_, &QTimer::timeout, this, &ReferenceListScreen::pollLatencies);
}

void ReferenceListScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->meta.server());
    RenderUtils::setPlaceholderText(search_, texts->meta.search());
    RenderUtils::setText(countLabel_,
                         QStringLiteral("%1 / %2").arg(model_.rowCount()).arg(model_.totalCount()));
    RenderUtils::setText(emptyLabel_, texts->meta.none());
    const bool empty = model_.rowCount() == 0;
    RenderUtils::setVisible(emptyLabel_, empty);
    RenderUtils::setVisible(list_, !empty);
}

void ReferenceListScreen::dispose()
{
    poll_.stop();
}

void ReferenceListScreen::pollLatencies()
{
    // Only the rows in sight get new values; the rest would be measured by a latency test.
    ++pollRound_;
    // indexAt() takes viewport coordinates, so a point just inside the corner finds the topmost
    // row, even one partly scrolled away. With no row there, counting starts at 0 and the loop's
    // upper limit handles an empty model.
    const QModelIndex first = list_->indexAt(QPoint(1, 1));
    const int from = first.isValid() ? first.row() : 0;
    // The rows that fit whole, plus one for the remainder the division drops: a viewport 600 high
    // gives 600 / 52 + 1 = 12.
    const int shown = list_->viewport()->height() / ReferenceRowDelegate::kRowHeight + 1;
    for (int row = from; row < std::min(from + shown, model_.rowCount()); ++row) {
        const ReferenceRow& r = model_.shownRow(row);
        // `row` is a shown position while setLatency() wants an id, and the two differ once a
        // search hides rows. Values stay within 100 to 1999, so 0 (not measured) never comes up,
        // and each round moves a row by 211 modulo 1900. Id 1 gets 100 + 608 = 708 in round 1 and
        // 919 in round 2.
        model_.setLatency(r.id, 100 + (r.id * 397 + pollRound_ * 211) % 1900);
    }
}
