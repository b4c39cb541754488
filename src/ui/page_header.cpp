#include "ui/page_header.h"

#include <QHBoxLayout>
#include <QSpacerItem>
#include <QStyle>
#include <QToolButton>

#include "ui/elided_label.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"

PageHeader::PageHeader(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pageHeader"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 20, 0, 10);
    layout->setSpacing(0);
    auto* back = new GlyphButton(Icon::arrowBack, 26, this);
    back->setObjectName(QStringLiteral("backButton"));
    back->setFixedSize(50, 30);
    QSizePolicy keepBox = back->sizePolicy();
    keepBox.setRetainSizeWhenHidden(true);
    back->setSizePolicy(keepBox);
    connect(back, &QToolButton::clicked, this, [this] {
        if (auto* navigator = Navigator::navigatorOf(this))
            navigator->backFrom(this);
    });
    back_ = back;
    title_ = new ElidedLabel(this);
    title_->setObjectName(QStringLiteral("pageTitle"));
    title_->setAlignment(Qt::AlignCenter);
    QFont font = title_->font();
    font.setPointSize(18);
    font.setWeight(QFont::DemiBold);
    title_->setFont(font);
    // Long titles (German, a preset's name in brackets) stay whole, down to the body text's size, before any
    // cut.
    title_->setShrinkToFit(9);
    // Still too long at that size, it takes a second line rather than losing its end.
    title_->setMaximumLines(2);
    actionSlot_ = new QWidget(this);
    actionSlot_->setFixedSize(50, 30);
    auto* slotLayout = new QHBoxLayout(actionSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(back_);
    backSpacer_ = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    layout->addItem(backSpacer_);
    layout->addWidget(title_, 1);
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

void PageHeader::setAction(QWidget* action)
{
    auto* slotLayout = actionSlot_->layout();
    while (auto* item = slotLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // A slot of two or three buttons grows to hold them; the back button's side grows as much, so
    // the title stays in the middle of the bar.
    const int width = action ? std::max(50, action->sizeHint().width()) : 50;
    actionSlot_->setFixedWidth(width);
    backSpacer_->changeSize(width - 50, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    layout()->invalidate();
    if (action)
        slotLayout->addWidget(action);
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
