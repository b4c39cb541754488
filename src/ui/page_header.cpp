#include "ui/page_header.h"

#include <QHBoxLayout>
#include <QSpacerItem>
#include <QStyle>
#include <QToolButton>

#include "ui/elided_label.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"

namespace {

constexpr int kHeaderButtonWidth = 50;
constexpr int kHeaderButtonHeight = 30;

}  // namespace

PageHeader::PageHeader(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pageHeader"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 20, 0, 10);
    layout->setSpacing(0);
    auto* back = new GlyphButton(Icon::arrowBack, 26, this);
    back->setObjectName(QStringLiteral("backButton"));
    back->setFixedSize(kHeaderButtonWidth, kHeaderButtonHeight);
    QSizePolicy keepBox = back->sizePolicy();
    keepBox.setRetainSizeWhenHidden(true);
    back->setSizePolicy(keepBox);
    connect(back, &QToolButton::clicked, this, [this] {
        if (auto* navigator = Navigator::navigatorOf(this))
            navigator->backFrom(this, backResult_ ? backResult_() : std::nullopt);
    });
    back_ = back;
    title_ = new ElidedLabel(this);
    title_->setObjectName(QStringLiteral("pageTitle"));
    title_->setAlignment(Qt::AlignCenter);
    QFont font = title_->font();
    font.setPointSize(18);
    // Bold, not semi-bold: a script whose font has no bold face (the Chinese ones) is drawn bold only
    // at that weight, and would stand regular beside bold Latin titles.
    font.setWeight(QFont::Bold);
    title_->setFont(font);
    // Long titles (German, a preset's name in brackets) stay whole, down to the body text's size, before any
    // cut.
    title_->setShrinkToFit(9);
    // Still too long at that size, it takes a second line rather than losing its end.
    title_->setMaximumLines(2);
    const auto makeSlot = [this](int width) {
        auto* slot = new QWidget(this);
        slot->setFixedSize(width, kHeaderButtonHeight);
        auto* slotLayout = new QHBoxLayout(slot);
        slotLayout->setContentsMargins(0, 0, 0, 0);
        slotLayout->setSpacing(0);
        return slot;
    };
    leadingSlot_ = makeSlot(0);
    actionSlot_ = makeSlot(kHeaderButtonWidth);
    startSpacer_ = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    endSpacer_ = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    layout->addWidget(back_);
    layout->addWidget(leadingSlot_);
    layout->addItem(startSpacer_);
    layout->addWidget(title_, 1);
    layout->addItem(endSpacer_);
    layout->addWidget(actionSlot_);
}

void PageHeader::setTitle(const QString& title)
{
    title_->setFullText(title);
}

QString PageHeader::title() const
{
    return title_->fullText();
}

int PageHeader::fill(QWidget* slot, QWidget* widget, int least)
{
    auto* slotLayout = slot->layout();
    while (auto* item = slotLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // A widget of fixed size takes that size, whatever its hint says.
    const int width =
        widget ? std::max(least, std::min(std::max(widget->sizeHint().width(), widget->minimumWidth()),
                                          widget->maximumWidth()))
               : least;
    slot->setFixedWidth(width);
    if (widget)
        slotLayout->addWidget(widget);
    return width;
}

void PageHeader::setAction(QWidget* action)
{
    // A slot of two or three buttons grows to hold them.
    actionWidth_ = fill(actionSlot_, action, kHeaderButtonWidth);
    balance();
}

void PageHeader::setLeading(QWidget* leading)
{
    leadingWidth_ = fill(leadingSlot_, leading, 0);
    balance();
}

void PageHeader::balance()
{
    const int start = kHeaderButtonWidth + leadingWidth_;
    startSpacer_->changeSize(std::max(0, actionWidth_ - start), 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    endSpacer_->changeSize(std::max(0, start - actionWidth_), 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    layout()->invalidate();
}

void PageHeader::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A page keeps its place in the stack for its whole life, so this answer never changes once the
    // page is shown; asking again on every show is cheap.
    auto* navigator = Navigator::navigatorOf(this);
    const bool root = navigator && navigator->isRootPage(this);
    if (back_->isHidden() != root)
        back_->setVisible(!root);
}
