/*
 * Builds the rows of a settings card and turns input on them into the page's callbacks.
 * GroupItemRow::create picks the widget by the kind of the description and fills it through
 * setOptions, which is also the way a later description reaches a row that is kept. Each row holds
 * on to its latest options, and taps, edits and flips look the callback up there when they happen,
 * then run it through runGuarded. The base class handles mouse, keys and long presses for the
 * tappable kinds, while GroupItemLabel breaks and shortens texts to fit the fixed row height.
 */
#include "settings_kit/group_item_rows.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTextLayout>
#include <QToolButton>
#include <QValidator>
#include <algorithm>

#include "i18n/translations.h"
#include "settings_kit/group_item_row_parts.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"
#include "ui/red_dot.h"
#include "ui/render_utils.h"
#include "ui/screen_reader.h"
#include "ui/text_field_ex.h"
#include "ui/themes.h"

using namespace GroupRowParts;

namespace {

// The switch sits at the right of a box of this fixed width, and the label gets what is left of
// the row.
constexpr int kSwitchBoxWidth = 60;

// Every filter of a text-field row must match the whole text; a key that would break one is refused.
class AllFiltersValidator : public QValidator {
public:
    AllFiltersValidator(QList<QRegularExpression> filters, QObject* parent)
        : QValidator(parent), filters_(std::move(filters))
    {
    }

    // Answers Invalid or Acceptable, never Intermediate, so a half-typed text gets no grace: it
    // must pass as it stands. With the filter [0-9]* the text "12a" matches at 0 over 2 of its 3
    // characters and is refused. Emptying the field needs filters that match an empty text.
    State validate(QString& input, int&) const override
    {
        for (const auto& filter : filters_) {
            const auto match = filter.match(input, 0, QRegularExpression::NormalMatch);
            if (!match.hasMatch() || match.capturedStart() != 0 || match.capturedLength() != input.size())
                return Invalid;
        }
        return Acceptable;
    }

private:
    QList<QRegularExpression> filters_;
};

}  // namespace

// ---- GroupItemLabel

GroupItemLabel::GroupItemLabel(QWidget* parent, int maxLines) : QLabel(parent), maxLines_(maxLines)
{
    // Names and values come from the page as plain text, so markup characters in them are shown
    // and not interpreted.
    setTextFormat(Qt::PlainText);
    // The lines are broken here (relayout); the label only shows them.
    setWordWrap(false);
    // The width comes from the layout's stretch alone; a long text cannot claim more and squeeze
    // its neighbour.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// Compares with the full text and not with text(), which holds the broken and perhaps shortened
// lines.
void GroupItemLabel::setFullText(const QString& text)
{
    if (text == fullText_)
        return;
    fullText_ = text;
    relayout();
}

// A minimum width of zero lets the layout shrink the label freely; relayout() then shortens the
// text.
QSize GroupItemLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

// Measured on the full text and one line high, so the hint does not change when relayout() breaks
// the text differently. A hint taken from the shown lines would feed back into the layout that
// sets the width.
QSize GroupItemLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(fullText_), fontMetrics().height()};
}

void GroupItemLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    relayout();
}

// Line breaks depend on the font's metrics, so a new font, such as the one GroupItemPush gives its
// value, needs them worked out again.
void GroupItemLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        relayout();
}

// Breaks the full text into lines for the present size, ends the last one that fits with an
// ellipsis if text remains, and hands the result to QLabel. It starts from fullText_ each time, so
// a label that grows gets its hidden words back.
void GroupItemLabel::relayout()
{
    const QRect box = contentsRect();
    // At least 1, so the layout and the eliding below get a positive width even while the label
    // has none.
    const int width = std::max(1, box.width());
    const QFontMetrics metrics = fontMetrics();
    // A row is only so high: lines beyond what it shows would be clipped at the top and the bottom, or
    // touch the separators around the row, so the last line that fits with room above and below carries
    // the ellipsis instead.
    constexpr int kClearance = 4;
    int usable = box.height();
    // Once its row's layout has placed it: the first lines are broken before that, in a default box.
    if (const QWidget* row = parentWidget(); row && testAttribute(Qt::WA_Resized)) {
        // Works in the row's coordinates, because the clearance is kept from the row's edges and
        // not from the label's. A label filling a row 46 high has min(46, 42) - max(0, 4) = 38
        // usable.
        const int top = mapTo(row, box.topLeft()).y();
        usable = std::min(top + box.height(), row->height() - kClearance) - std::max(top, kClearance);
    }
    // The first line needs the font's height, each further one the line spacing. With 38 usable, a
    // height of 16 and a spacing of 17, room is 22 and 1 + 22 / 17 gives 2 lines.
    const int room = usable - metrics.height();
    const int fitting =
        box.height() > 0 ? 1 + std::max(0, room) / std::max(1, metrics.lineSpacing()) : maxLines_;
    // One line is laid out even when there is no room for it. maxLines_ must be at least 1, as
    // std::clamp needs its lower bound not to exceed the upper one.
    const int lineBudget = std::clamp(fitting, 1, maxLines_);
    // A value without spaces (an address, a path, an agent list) may break after "/", ".", "-", ",",
    // ";" or a ":" that does not start "://"; a zero-width space marks each such place for the layout,
    // and is taken out of the shown lines.
    static const QRegularExpression joint(QStringLiteral("([/.,;\\-]|:(?!/))(?=\\S)"));
    const QChar mark(0x200B);
    QString laid = fullText_;
    // A joint gets a mark only when a non-space follows: "a,b" may now break after the comma,
    // while "a, b" can already break at its space.
    laid.replace(joint, QStringLiteral("\\1") + mark);
    // Line positions count the marks too, so a piece is cut from the marked text first and the
    // marks are taken out afterwards. Without a length it runs to the end of the text.
    const auto shownPart = [&laid, mark](int start, int length = -1) {
        return laid.mid(start, length).remove(mark);
    };
    QTextLayout layout(laid, font());
    QTextOption option;
    // Word wrap breaks only between words, so a single long word comes out wider than the line;
    // tooLong below catches that.
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    bool cut = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // Trimmed because the space at a break belongs to the line before it and would count in
        // the width and shift right-aligned text.
        QString text = shownPart(line.textStart(), line.textLength()).trimmed();
        // The last line that fits, or a word longer than the line: never broken inside, it ends the
        // label with an ellipsis.
        const bool tooLong = metrics.horizontalAdvance(text) > width;
        if (lines.size() == lineBudget - 1 || tooLong) {
            // Takes everything from this line to the end of the text, not just the line. If that
            // fits, elidedText returns it unchanged and nothing counts as cut; otherwise the
            // ellipsis stands for all that follows.
            const QString rest = shownPart(line.textStart()).trimmed();
            const QString elided = metrics.elidedText(rest, Qt::ElideRight, width);
            cut = cut || elided != rest;
            lines.append(elided);
            break;
        }
        lines.append(text);
    }
    layout.endLayout();
    const QString shown = lines.join(QLatin1Char('\n'));
    // An unchanged text is not written, which spares the label a needless update while its row is
    // being resized.
    if (text() != shown)
        setText(shown);
    // The full text is offered as a tooltip only when part of it is hidden; otherwise an earlier
    // tooltip is cleared.
    RenderUtils::setToolTip(this, cut ? fullText_ : QString());
}

// ---- GroupItemRow

GroupItemRow::GroupItemRow(QWidget* parent) : QWidget(parent)
{
    // The fixed height is what GroupItemLabel::relayout fits its lines into.
    setFixedHeight(kRowHeight);
    connect(longPress_, &LongPress::fired, this, [this] { longPressed(); });
}

// Makes the row for the description's kind and fills it before returning it. The kind none gives
// nullptr, which the caller must expect. A new kind needs a case of its own here, since row is
// used unchecked after the switch.
GroupItemRow* GroupItemRow::create(const GroupItemOptions& options, QWidget* parent)
{
    GroupItemRow* row = nullptr;
    switch (options.kind()) {
        case Kind::text:
            row = new GroupItemText(parent);
            break;
        case Kind::textField:
            row = new GroupItemTextField(parent);
            break;
        case Kind::switchRow:
            row = new GroupItemSwitch(parent);
            break;
        case Kind::push:
            row = new GroupItemPush(parent);
            break;
        case Kind::timerIntervalPicker:
            row = new GroupItemTimerIntervalPicker(parent);
            break;
        case Kind::dateTimePeriodPicker:
            row = new GroupItemDateTimeDurationPicker(parent);
            break;
        case Kind::stringPicker:
            row = new GroupItemStringPicker(parent);
            break;
        case Kind::none:
            return nullptr;
    }
    row->setOptions(options);
    return row;
}

// Keeps focus and cursor in step with whether a tap does something: only a tappable row can be
// reached with Tab, which is how keyPressEvent gets its keys.
void GroupItemRow::setTappable(bool tappable)
{
    if (tappable == tappable_)
        return;
    tappable_ = tappable;
    setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
    if (tappable)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

// Adds the tips button, hidden until setTips gives it a text. The text is kept as the button's
// tooltip, and a click reads it from there, so the dialog shows the latest tip without a further
// field.
QToolButton* GroupItemRow::addInfoIcon(QHBoxLayout* layout)
{
    auto* icon = new GlyphButton(Icon::info, kInfoIconSize - 8, this);
    icon->setObjectName(QStringLiteral("tipsButton"));
    RenderUtils::setColorRole(icon, ColorRole::muted);
    icon->setFixedSize(kInfoIconSize, kInfoIconSize);
    // Keeps Tab moving from row to row instead of stopping at each tip.
    icon->setFocusPolicy(Qt::NoFocus);
    icon->hide();
    connect(icon, &QToolButton::clicked, this,
            [this, icon] { DialogUtils::showAlertDialog(PageContext::of(this), icon->toolTip()); });
    layout->addWidget(icon);
    // A spacer of no width yet. setTips looks for it directly after the icon, so nothing may be
    // put between the two.
    layout->addSpacing(0);
    return icon;
}

// Shows or hides the tips button with its text and gap; an empty tip counts as none.
void GroupItemRow::setTips(QToolButton* icon, const std::optional<QString>& tips)
{
    const bool shown = tips.has_value() && !tips->isEmpty();
    RenderUtils::setVisible(icon, shown);
    RenderUtils::setToolTip(icon, shown ? *tips : QString());
    // The gap after the icon goes with it.
    auto* layout = qobject_cast<QHBoxLayout*>(this->layout());
    // Without a horizontal layout, or with the icon not in it, the index is -1 and the gap is left
    // alone.
    const int index = layout ? layout->indexOf(icon) : -1;
    QSpacerItem* gap =
        index >= 0 && index + 1 < layout->count() ? layout->itemAt(index + 1)->spacerItem() : nullptr;
    const int width = shown ? kGap : 0;
    if (gap && gap->sizeHint().width() != width) {
        // A spacer does not tell its layout about a new size, so the layout must be invalidated
        // for the change to show.
        gap->changeSize(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        layout->invalidate();
    }
}

void GroupItemRow::showFailure(const PageContext& context, const QString& text)
{
    DialogUtils::showAlertDialog(context, text, {.showCopy = true, .showFAQ = true, .withVersion = true});
}

// Accepting the press keeps the mouse with this row, so the release arrives here as well. A row
// with nothing to do passes the press on to its parent.
void GroupItemRow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && (tappable_ || longPressable_)) {
        if (longPressable_)
            longPress_->start();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void GroupItemRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Tests the same condition as the press, so a row that reacts only to long presses also ends
    // them here.
    if (event->button() == Qt::LeftButton && (tappable_ || longPressable_)) {
        // Ends the long press before the tap is decided: a press that already counted as long must
        // not run the tap as well.
        const bool wasLong = longPress_->finish();
        event->accept();
        // Letting go outside the row calls the tap off.
        if (!wasLong && tappable_ && rect().contains(event->position().toPoint()))
            tapped();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void GroupItemRow::keyPressEvent(QKeyEvent* event)
{
    if (tappable_ &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        event->accept();
        tapped();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- GroupItemText

GroupItemText::GroupItemText(QWidget* parent) : GroupItemRow(parent)
{
    setObjectName(QStringLiteral("groupItemText"));
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    label_ = addLabel(this, layout_, QStringLiteral("label"), 5, Qt::AlignLeft);
    value_ = addLabel(this, layout_, QStringLiteral("value"), 5, Qt::AlignRight);
    layout_->addSpacing(kGap);
}

// The options must hold the text part, as it is used unchecked. The tap callback is not connected
// anywhere; tapped() reads it from options_, so replacing options_ is enough to change it.
void GroupItemText::setOptions(const GroupItemOptions& options)
{
    options_ = options.textOptions;
    label_->setFullText(options_->name);
    value_->setFullText(options_->text);
    setShares(layout_, label_, value_, options_->textWidthPercent);
    setTappable(bool(options_->onPush));
}

void GroupItemText::tapped()
{
    if (options_ && options_->onPush)
        runGuarded<>(PageContext::of(this), options_->onPush);
}

// ---- GroupItemTextField

GroupItemTextField::GroupItemTextField(QWidget* parent) : GroupItemRow(parent)
{
    setObjectName(QStringLiteral("groupItemTextField"));
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    tips_ = addInfoIcon(layout_);
    label_ = addLabel(this, layout_, QStringLiteral("label"), 4, Qt::AlignLeft);
    field_ = new TextFieldEx(this);
    field_->setObjectName(QStringLiteral("field"));
    field_->setFrame(false);
    // The row is the field's frame: the form's own field look would box every value in.
    RenderUtils::setLook(field_, QStringLiteral("bare"));
    field_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout_->addWidget(field_, 6);
    // textEdited is sent for the user's edits and not for setText, so drawing the page again does
    // not call onChanged and start a loop.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (options_ && options_->onChanged)
            runGuarded<QString>(PageContext::of(this), options_->onChanged, text);
    });
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        if (!options_)
            return;
        // Taken before the focus moves, so that whatever happens on leaving the field cannot
        // change what is submitted.
        const QString text = field_->text();
        if (options_->textInputAction == GroupTextInputAction::next) {
            // The keyboard's "next" key moves on like Tab does.
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            // sendEvent delivers at once, which is why the event may live on the stack, and the
            // focus has moved before onSubmitted runs.
            QCoreApplication::sendEvent(field_, &tab);
        }
        if (options_->onSubmitted)
            runGuarded<QString>(PageContext::of(this), options_->onSubmitted, text);
    });
}

// Brings the field in line with a new description. Echo mode, input hints, filters, font and frame
// are compared first and written only when they differ, so a redraw while the user is typing does
// not reset them.
void GroupItemTextField::setOptions(const GroupItemOptions& options)
{
    options_ = options.textFieldOptions;
    const auto& o = *options_;
    setTips(tips_, o.tips);
    label_->setFullText(o.name);
    setShares(layout_, label_, field_, o.textWidthPercent);
    const auto echo = o.obscureText ? QLineEdit::Password : QLineEdit::Normal;
    if (field_->echoMode() != echo)
        field_->setEchoMode(echo);
    Qt::InputMethodHints hints = Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    if (o.keyboardType == GroupKeyboardType::number)
        hints |= Qt::ImhDigitsOnly;
    else if (o.keyboardType == GroupKeyboardType::url)
        hints |= Qt::ImhUrlCharactersOnly;
    // Asks the input method to hide the text and not to store it, on top of the hints for the
    // keyboard type.
    if (o.obscureText)
        hints |= Qt::ImhHiddenText | Qt::ImhSensitiveData;
    if (field_->inputMethodHints() != hints)
        field_->setInputMethodHints(hints);
    if (o.inputFormatters != filters_) {
        filters_ = o.inputFormatters;
        // The validator is a child of the field, so without this delete the replaced ones would
        // pile up until the field goes. With no filters the field has none.
        delete field_->validator();
        field_->setValidator(filters_.isEmpty() ? nullptr : new AllFiltersValidator(filters_, field_));
    }
    if (o.style != font_) {
        font_ = o.style;
        field_->setFont(font_ ? *font_ : QFont());
        // Marks the field as having no font of its own, so it follows the inherited one again.
        if (!font_)
            field_->setAttribute(Qt::WA_SetFont, false);
    }
    if (field_->hasFrame() != o.framed)
        field_->setFrame(o.framed);
    // An unframed field shortens its text while idle; a framed one shows it as a plain field does.
    field_->setElidedWhileIdle(!o.framed);
    RenderUtils::setLook(field_, o.framed ? QStringLiteral("rowField") : QStringLiteral("bare"));
    RenderUtils::setPlaceholderText(field_, o.hint.value_or(QString()));
    RenderUtils::setEnabled(field_, o.enabled.value_or(true));
    RenderUtils::setText(field_, o.text);
}

// Takes the focus the first time the row is shown with autofocus set, and not on later shows, so
// coming back to the page does not pull the focus here. Autofocus given to a row already on screen
// waits for its next show.
void GroupItemTextField::showEvent(QShowEvent* event)
{
    GroupItemRow::showEvent(event);
    if (options_ && options_->autofocus && !autofocusDone_) {
        autofocusDone_ = true;
        field_->setFocus(Qt::OtherFocusReason);
    }
}

// ---- GroupSwitchButton

GroupSwitchButton::GroupSwitchButton(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("switch"));
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

// Sets the drawn state without sending a signal, so a redraw by the page does not come back as a
// flip.
void GroupSwitchButton::setOn(bool on)
{
    if (on == on_)
        return;
    on_ = on;
    update();
}

void GroupSwitchButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.45);
    paintSwitch(painter, rect(), on_, layoutDirection() == Qt::RightToLeft, PageContext::of(this).theme());
}

// Paints a switch from its arguments alone, and save and restore leave the caller's painter as it
// was.
void GroupSwitchButton::paintSwitch(QPainter& painter, const QRectF& box, bool on, bool rightToLeft,
                                    const ThemeData& theme)
{
    painter.save();
    // The outline is 1.5 wide and reaches 0.75 beyond the track, so a margin of 1 keeps it inside
    // the box.
    const QRectF track = box.adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    painter.setPen(on ? Qt::NoPen : QPen(theme.onSurfaceVariant, 1.5));
    painter.setBrush(on ? theme.good : theme.surfaceContainerHighest);
    painter.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 6;
    // The knob rests at the line's end when on: the right, or the left on a right-to-left page.
    const bool atRight = on != rightToLeft;
    // In a box of 44 by 24 the track is 42 by 22 and the knob 16 wide: at the right it starts at
    // 43 - 3 - 16 = 24, at the left at 4, with 3 between knob and track.
    const qreal x = atRight ? track.right() - 3 - knob : track.left() + 3;
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? theme.onAccent : theme.onSurfaceVariant);
    painter.drawEllipse(QRectF(x, track.top() + 3, knob, knob));
    painter.restore();
}

// ---- GroupItemSwitch

GroupItemSwitch::GroupItemSwitch(QWidget* parent) : GroupItemRow(parent)
{
    setObjectName(QStringLiteral("groupItemSwitch"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    tips_ = addInfoIcon(layout);
    label_ = addLabel(this, layout, QStringLiteral("label"), 1, Qt::AlignLeft);
    auto* box = new QWidget(this);
    box->setFixedWidth(kSwitchBoxWidth);
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    switch_ = new GroupSwitchButton(box);
    boxLayout->addWidget(switch_, 0, Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(box);
    connect(switch_, &QAbstractButton::clicked, this, &GroupItemSwitch::flip);
}

// A missing value is drawn as off, and a missing callback disables the switch, which paints it
// faded. The row itself is not made tappable; only the switch reacts.
void GroupItemSwitch::setOptions(const GroupItemOptions& options)
{
    options_ = options.switchOptions;
    setTips(tips_, options_->tips);
    label_->setFullText(options_->name);
    switch_->setOn(options_->switchValue.value_or(false));
    RenderUtils::setEnabled(switch_, bool(options_->onSwitch));
}

// Asks for the opposite of the shown state and leaves the drawing alone. The new value comes back
// through setOptions, so a callback that stores nothing leaves the switch where it was.
void GroupItemSwitch::flip()
{
    if (!options_ || !options_->onSwitch)
        return;
    const bool value = !switch_->isOn();
    const PageContext context = PageContext::of(this);
    const auto& meta = context.texts()->meta;
    ScreenReader::announce(this,
                           options_->name + QLatin1Char(' ') + (value ? meta.enable() : meta.disable()));
    // The switch shows the new value only once the page draws what the callback stored.
    runGuarded<bool>(context, options_->onSwitch, value);
}

// ---- GroupItemPush

GroupItemPush::GroupItemPush(QWidget* parent) : GroupItemRow(parent)
{
    setObjectName(QStringLiteral("groupItemPush"));
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    tips_ = addInfoIcon(layout_);
    reddot_ = new RedDot(this);
    reddot_->setObjectName(QStringLiteral("reddot"));
    reddot_->hide();
    layout_->addWidget(reddot_);
    // The gap is a widget and not a spacer, so it can be hidden together with the dot and then
    // takes no room.
    reddotGap_ = new QWidget(this);
    reddotGap_->setFixedWidth(kGap);
    reddotGap_->hide();
    layout_->addWidget(reddotGap_);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("icon"));
    // Wider than the icon by the gap: 26 + 5 = 31. The icon is drawn at the left, and the clear
    // strip beside it keeps the label away.
    icon_->setFixedSize(kInfoIconSize + kGap, kInfoIconSize);
    icon_->hide();
    layout_->addWidget(icon_);
    label_ = addLabel(this, layout_, QStringLiteral("label"), 7, Qt::AlignLeft);
    value_ = addLabel(this, layout_, QStringLiteral("value"), 3, Qt::AlignRight);
    layout_->addSpacing(kGap);
    addIcon(this, layout_, Icon::chevronForward, 16);
}

// Applies a new description; dot, gap and icon give up their room in the row when they are not
// wanted.
void GroupItemPush::setOptions(const GroupItemOptions& options)
{
    options_ = options.pushOptions;
    const auto& o = *options_;
    setTips(tips_, o.tips);
    const bool dot = o.reddot.value_or(false);
    RenderUtils::setVisible(reddot_, dot);
    RenderUtils::setVisible(reddotGap_, dot);
    reddot_->setColor(o.reddotColor);
    RenderUtils::setVisible(icon_, o.icon.has_value());
    if (o.icon) {
        // The icon is the page's and cannot be compared; drawing it costs one small pixmap.
        QPixmap pixmap(icon_->size() * icon_->devicePixelRatio());
        // With the ratio set, the painter works in logical units: at a ratio of 2 the pixmap has
        // 62 by 52 pixels, yet the icon is still drawn at 26 by 26.
        pixmap.setDevicePixelRatio(icon_->devicePixelRatio());
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        o.icon->paint(&painter, QRect(0, 0, kInfoIconSize, kInfoIconSize));
        // Painting must end before the pixmap is handed on, as a pixmap being painted on should
        // not be copied.
        painter.end();
        icon_->setPixmap(pixmap);
    }
    label_->setFullText(o.name);
    value_->setFullText(o.text.value_or(QString()));
    setShares(layout_, label_, value_, o.textWidthPercent);
    // The page's own colour or style for the value: written only when the page gives another one.
    const std::optional<QFont> font = o.textStyle;
    // A text style wins over a text colour: when both are given the colour is left out.
    const std::optional<QColor> color = o.textStyle ? std::nullopt : o.textColor;
    // valueFont_ remembers what the page gave last. Comparing with the label's own font would not
    // do, since that one also takes in inherited settings.
    if (font != valueFont_) {
        valueFont_ = font;
        value_->setFont(font ? *font : QFont());
        if (!font)
            value_->setAttribute(Qt::WA_SetFont, false);
    }
    if (color != valueColor_) {
        valueColor_ = color;
        // Written only when the page gives another colour, never on a plain redraw.
        QPalette palette = value_->palette();
        palette.setColor(QPalette::WindowText,
                         color ? *color : QApplication::palette().color(QPalette::WindowText));
        value_->setPalette(palette);
        // As with the font, clearing the mark lets the label follow the inherited palette again,
        // including later theme changes.
        if (!color)
            value_->setAttribute(Qt::WA_SetPalette, false);
    }
    setTappable(bool(o.onPush));
    // Tap and long press are set apart: a row with only a long press gets no hand cursor and no
    // focus, but still takes the mouse.
    setLongPressable(bool(o.onLongPress));
}

void GroupItemPush::tapped()
{
    if (options_ && options_->onPush)
        runGuarded<>(PageContext::of(this), options_->onPush);
}

// Reached from the long-press timer that the base class starts on a press; the release that
// follows then runs no tap.
void GroupItemPush::longPressed()
{
    if (options_ && options_->onLongPress)
        runGuarded<>(PageContext::of(this), options_->onLongPress);
}
