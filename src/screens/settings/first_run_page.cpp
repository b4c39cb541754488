/*
 * Builds the top row shared by the first-run pages and handles its arrow key. A subclass calls
 * setupFrame first, puts its body into the layout it returns, and later calls renderFrame, which
 * needs the title label made there. A click on the forward control goes to the virtual onForward,
 * which closes the page unless overridden. The event filter sits on the application object, so
 * eventFilter has to pick out the keys that belong to this page.
 */
#include "screens/settings/first_run_page.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "settings_kit/group_item_creator.h"
#include "ui/elided_label.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/render_utils.h"

QVBoxLayout* FirstRunPage::setupFrame(bool showBack, bool hasForward, bool canPop)
{
    // Until this runs, canPop() answers true, the field's initial value.
    canPop_ = canPop;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("firstRunHeader"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 20, 0, 10);
    rowLayout->setSpacing(0);
    if (showBack) {
        auto* back = new GlyphButton(Icon::arrowBack, 26, row);
        back->setObjectName(QStringLiteral("backButton"));
        back->setFixedSize(50, 30);
        connect(back, &QToolButton::clicked, this, [this] {
            if (Navigator* nav = navigator())
                nav->backFrom(this);
        });
        rowLayout->addWidget(back);
    } else {
        // As wide as the back button, so the title starts at the same place with or without it.
        rowLayout->addSpacing(50);
    }
    title_ = new ElidedLabel(row);
    title_->setObjectName(QStringLiteral("pageTitle"));
    title_->setAlignment(Qt::AlignCenter);
    QFont titleFont = title_->font();
    titleFont.setPointSize(18);
    titleFont.setWeight(QFont::Bold);
    title_->setFont(titleFont);
    title_->setShrinkToFit(9);
    rowLayout->addWidget(title_, 1);
    if (hasForward) {
        forward_ = new QPushButton(row);
        forward_->setObjectName(QStringLiteral("forwardButton"));
        // 65 wide, wider when a language's word needs it.
        forward_->setMinimumWidth(65);
        forward_->setFixedHeight(30);
        // Outside a dialog a push button takes Enter only when told to.
        forward_->setAutoDefault(true);
        forward_->setFlat(true);
        QFont forwardFont = forward_->font();
        forwardFont.setPixelSize(17);
        forwardFont.setWeight(QFont::Medium);
        forward_->setFont(forwardFont);
        // The theme's button padding would leave no room for the label in 30 px.
        RenderUtils::setLook(forward_, QStringLiteral("compact"));
        RenderUtils::setColorRole(forward_, ColorRole::invert);
        connect(forward_, &QPushButton::clicked, this, [this] { onForward(); });
        rowLayout->addWidget(forward_);
        rowLayout->addSpacing(6);
    } else {
        rowLayout->addSpacing(50);
    }
    outer->addWidget(row);
    // A filter on the page itself would not see events sent to its child widgets, so it goes on
    // the application. Qt drops the filter when the page is destroyed.
    QCoreApplication::instance()->installEventFilter(this);
    return outer;
}

GroupPageView* FirstRunPage::addOptionCards(QVBoxLayout* body, const QString& name)
{
    auto* scroll = new PageBody(this, name + QStringLiteral("Scroll"));
    auto* cards = new GroupPageView(scroll->content());
    cards->setObjectName(name);
    scroll->column()->addWidget(cards);
    scroll->end();
    body->addWidget(scroll, 1);
    return cards;
}

void FirstRunPage::renderFrame(const QString& title, const QString& forwardText)
{
    if (title_->fullText() != title)
        title_->setFullText(title);
    // In a button's label a single & marks a shortcut letter and is not drawn, so "Save & go" is
    // set as "Save && go". A page without a forward control ignores forwardText.
    if (forward_)
        RenderUtils::setText(forward_, QString(forwardText).replace(QLatin1Char('&'), QStringLiteral("&&")));
}

void FirstRunPage::closePage()
{
    if (Navigator* nav = navigator())
        nav->close(this);
}

bool FirstRunPage::eventFilter(QObject* watched, QEvent* event)
{
    // Events of the whole application pass through here, so the cheap type test comes first.
    // Returning false lets an event go on to its receiver.
    if (event->type() != QEvent::KeyPress || !mounted())
        return false;
    // A key press reaches the window object before the focused widget; that object is no QWidget,
    // so the cast gives null and the key is handled only once it arrives at a widget. isAncestorOf
    // stays within one window, which leaves the keys of a dialog opened over the page alone.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || (widget != this && !isAncestorOf(widget)))
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Right && key->modifiers() == Qt::NoModifier && forward_) {
        // A caret that can still move right keeps its key.
        if (auto* field = qobject_cast<QLineEdit*>(widget);
            field && field->cursorPosition() < field->text().size())
            return false;
        // Moves the focus without pressing the button, and true then consumes the key. In a field
        // of five letters the key gets here with the caret at 5; at 4 it still moves the caret.
        forward_->setFocus(Qt::TabFocusReason);
        return true;
    }
    return false;
}
