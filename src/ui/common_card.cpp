/*
 * Builds a clickable card with a rounded, painted surface and, when asked for, a header of icon,
 * title and tips button above its child. Hover, focus and press state meet in currentBorderColor,
 * which paintEvent reads afresh at each repaint together with the theme's colours. The mouse
 * handlers run a LongPress beside the button's own click handling, so that a press ends in either
 * onLongPress or onPressed, not both.
 */
#include "ui/common_card.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/dialog_utils.h"
#include "ui/elided_label.h"
#include "ui/fade_scale_enter_box.h"
#include "ui/glyph_button.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

namespace {

constexpr int kCornerRadius = 12;

}  // namespace

// The title takes the width that the icon, the tips button and the actions leave over. The actions
// become children of the header when their row joins its layout, so they are deleted with it.
InfoHeader::InfoHeader(Info info, QMargins padding, QList<QWidget*> actions, QWidget* parent)
    : QWidget(parent), info_(std::move(info))
{
    setObjectName(QStringLiteral("infoHeader"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding);
    row->setSpacing(8);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("infoIcon"));
    icon_->setPixmap(info_.icon.pixmap(kIconSize, kIconSize));
    row->addWidget(icon_);
    title_ = new ElidedLabel(this);
    title_->setObjectName(QStringLiteral("infoTitle"));
    QFont font = title_->font();
    font.setWeight(QFont::Medium);
    // A font sized in pixels reports a point size of -1 and so skips the shrink call below; one of
    // 10 points passes 9.
    title_->setFont(font);
    // A long title in a narrow card takes a second line rather than losing its end, in the size of its
    // neighbours' titles; only a word wider than the card is drawn a little smaller.
    if (title_->font().pointSizeF() > 2)
        title_->setShrinkToFit(title_->font().pointSizeF() - 1);
    title_->setMaximumLines(2);
    title_->setLinesBeforeShrinking(true);
    title_->setFullText(info_.title);
    // Beside the icon whatever script the title is in ("DNS" on a right-to-left page).
    RenderUtils::alignToLayout(title_, Qt::AlignLeft | Qt::AlignVCenter);
    RenderUtils::setColorRole(title_, ColorRole::muted);
    row->addWidget(title_, 1);
    if (!info_.tips.isEmpty()) {
        tipsButton_ = new GlyphButton(Icon::info, 16, this);
        tipsButton_->setObjectName(QStringLiteral("infoTipsButton"));
        RenderUtils::setColorRole(tipsButton_, ColorRole::muted);
        tipsButton_->setToolTip(info_.tips);
        const QString tips = info_.tips;
        connect(tipsButton_, &QToolButton::clicked, this,
                [this, tips] { DialogUtils::showAlertDialog(PageContext::of(this), tips); });
        row->addWidget(tipsButton_);
    }
    auto* actionRow = new QHBoxLayout;
    actionRow->setSpacing(8);
    actionRow->addStretch(1);
    for (auto* action : actions)
        actionRow->addWidget(action);
    row->addLayout(actionRow);
}

CommonCard::CommonCard(QWidget* child, Options options, QWidget* parent)
    : QAbstractButton(parent), options_(std::move(options)), child_(child)
{
    setObjectName(QStringLiteral("commonCard"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setIconSize({20, 20});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (options_.info) {
        // No inset at the bottom: the space between header and child is left to the child.
        const int inset = baseInfoEdgeInsets();
        header_ = new InfoHeader(*options_.info, QMargins(inset, inset, inset, 0), {}, this);
        layout->addWidget(header_);
    }
    // A card may have no child; one that is there takes all the height below the header.
    if (child_)
        layout->addWidget(child_, 1);

    // The callback is called unchecked because mousePressEvent starts the long press only when
    // onLongPress is set.
    connect(longPress_, &LongPress::fired, this, [this] { options_.onLongPress(); });
    // Clicks from the keyboard arrive here too, without passing through the mouse handlers.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (options_.onPressed)
            options_.onPressed();
    });
    if (options_.fadeIn)
        FadeScaleEnterBox::animate(this);
}

QColor CommonCard::getBackgroundColor() const
{
    QColor color = PageContext::of(this).theme().surfaceContainerLow;
    // An alpha outside 0 to 255, such as -1, leaves the theme colour as it is; 0 makes the surface
    // fully transparent and only the border shows.
    if (options_.backgroundAlpha >= 0 && options_.backgroundAlpha <= 255)
        color.setAlpha(options_.backgroundAlpha);
    return color;
}

QColor CommonCard::getBorderSide(bool hovered, bool focused, bool pressed) const
{
    const ThemeData& theme = PageContext::of(this).theme();
    if (hovered || focused || pressed)
        return ColorExtension::opacity60(theme.primary);
    return theme.surfaceContainerHighest;
}

QColor CommonCard::currentBorderColor() const
{
    return getBorderSide(hovered_, hasFocus(), isDown());
}

void CommonCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is centred on its path, so the half-pixel inset keeps the border inside the
    // widget: at a width of 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, kCornerRadius, kCornerRadius);
    painter.fillPath(path, getBackgroundColor());
    painter.setPen(QPen(currentBorderColor(), 1));
    painter.drawPath(path);
}

void CommonCard::enterEvent(QEnterEvent* event)
{
    // The flag is set before the repaint is asked for, since the border colour is worked out from
    // it while painting.
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CommonCard::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CommonCard::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && options_.onLongPress)
        longPress_->start();
    QAbstractButton::mousePressEvent(event);
}

void CommonCard::mouseReleaseEvent(QMouseEvent* event)
{
    // The button is tested first, so releasing another one does not call finish() and leaves a
    // running long press alone.
    if (event->button() == Qt::LeftButton && longPress_->finish()) {
        // A long press is not also a click.
        setDown(false);
        // The release ends here and is not passed to the base class, so clicked is not emitted and
        // onPressed stays uncalled.
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}
