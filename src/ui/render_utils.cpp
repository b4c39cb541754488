/*
 * Holds setters that compare a widget's present state with the wanted one and write only on a
 * difference, plus helpers for text direction. Looks and colour roles go through
 * `setStyleProperty`, which stores a dynamic property and repolishes the widget. Label alignment
 * is kept in a property too, and an event filter applies it again when the direction changes.
 */
#include "ui/render_utils.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>

namespace {

// Writes `value` through `set` unless `get` already answers it.
template <typename Widget, typename Value, typename Getter, typename Setter>
bool writeIfChanged(Widget* widget, const Value& value, Getter get, Setter set)
{
    if ((widget->*get)() == value)
        return false;
    (widget->*set)(value);
    return true;
}

// An empty name stands for no role; `setColorRole` turns it into an invalid variant, which removes
// the property.
QString roleName(ColorRole role)
{
    switch (role) {
        case ColorRole::plain:
            return {};
        case ColorRole::invert:
            return QStringLiteral("invert");
        case ColorRole::good:
            return QStringLiteral("good");
        case ColorRole::bad:
            return QStringLiteral("bad");
        case ColorRole::muted:
            return QStringLiteral("muted");
        case ColorRole::danger:
            return QStringLiteral("danger");
        case ColorRole::warning:
            return QStringLiteral("warning");
    }
    return {};
}

constexpr const char* kLayoutAlignmentProperty = "layoutAlignment";

// Works from the stored alignment, not the label's current one, which is already resolved; turning
// that round again would lose the original side. For example, a stored AlignLeft | AlignVCenter
// becomes right, absolute and vertically centred on a right-to-left label, and goes back to left
// when the direction does.
void applyLayoutAlignment(QLabel* label)
{
    const Qt::Alignment alignment = Qt::Alignment(label->property(kLayoutAlignmentProperty).toInt());
    // Absolute, or the label would turn it round again for text of the other direction.
    const Qt::Alignment horizontal =
        QStyle::visualAlignment(label->layoutDirection(), alignment & Qt::AlignHorizontal_Mask);
    label->setAlignment(horizontal | Qt::AlignAbsolute | (alignment & Qt::AlignVertical_Mask));
}

// Aligns its label again when the label's layout direction changes.
class LayoutAlignmentWatch : public QObject {
public:
    using QObject::QObject;
    // The cast relies on the filter being installed on labels only. Returning false lets the label
    // handle the event itself as well.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::LayoutDirectionChange)
            applyLayoutAlignment(static_cast<QLabel*>(watched));
        return false;
    }
};

}  // namespace

void RenderUtils::alignToLayout(QLabel* label, Qt::Alignment alignment)
{
    // The stored property doubles as the mark that a watch is installed, so it must be read before
    // the next line sets it. A second call then only changes the alignment instead of adding
    // another filter. The watch is a child of the label and goes with it.
    const bool watched = label->property(kLayoutAlignmentProperty).isValid();
    label->setProperty(kLayoutAlignmentProperty, int(alignment & ~Qt::AlignAbsolute));
    if (!watched)
        label->installEventFilter(new LayoutAlignmentWatch(label));
    applyLayoutAlignment(label);
}

bool RenderUtils::setText(QLabel* label, const QString& text)
{
    return writeIfChanged(label, text, &QLabel::text, &QLabel::setText);
}

bool RenderUtils::setText(QAbstractButton* button, const QString& text)
{
    return writeIfChanged(button, text, &QAbstractButton::text, &QAbstractButton::setText);
}

bool RenderUtils::setText(QLineEdit* field, const QString& text)
{
    // The focus test comes first, so a field being edited is neither compared nor written, and the
    // caller gets false even if the texts differ.
    if (field->hasFocus() || !writeIfChanged(field, text, &QLineEdit::text, &QLineEdit::setText))
        return false;
    // setText leaves the caret at the end, which scrolls a long text to its tail; a field nobody is
    // editing shows where its text begins.
    field->setCursorPosition(0);
    return true;
}

bool RenderUtils::setPlaceholderText(QLineEdit* field, const QString& text)
{
    return writeIfChanged(field, text, &QLineEdit::placeholderText, &QLineEdit::setPlaceholderText);
}

bool RenderUtils::setToolTip(QWidget* widget, const QString& text)
{
    return writeIfChanged(widget, text, &QWidget::toolTip, &QWidget::setToolTip);
}

bool RenderUtils::setVisible(QWidget* widget, bool visible)
{
    // `isHidden()` is the widget's own flag, while `isVisible()` is also false when a parent is
    // hidden and would cause a write on every render of a hidden page. The flag is the opposite of
    // `visible`, so unequal values mean nothing to do: shown (false) and wanted shown (true)
    // returns here.
    if (widget->isHidden() != visible)
        return false;
    widget->setVisible(visible);
    return true;
}

bool RenderUtils::setEnabled(QWidget* widget, bool enabled)
{
    if (widget->testAttribute(Qt::WA_Disabled) != enabled)
        return false;
    widget->setEnabled(enabled);
    return true;
}

bool RenderUtils::setChecked(QAbstractButton* button, bool checked)
{
    return writeIfChanged(button, checked, &QAbstractButton::isChecked, &QAbstractButton::setChecked);
}

bool RenderUtils::setStyleProperty(QWidget* widget, const char* name, const QVariant& value)
{
    // A property never set reads as an invalid variant, so clearing one that is absent stops here
    // without a repolish.
    if (widget->property(name) == value)
        return false;
    widget->setProperty(name, value);
    // The style sheet matches properties when it polishes, so a new value needs a fresh polish.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
    return true;
}

bool RenderUtils::setLook(QWidget* widget, const QString& look)
{
    // An invalid variant removes the dynamic property altogether, where an empty string would
    // leave it set.
    return setStyleProperty(widget, kLookProperty, look.isEmpty() ? QVariant() : QVariant(look));
}

bool RenderUtils::setColorRole(QWidget* widget, ColorRole role)
{
    const QString name = roleName(role);
    return setStyleProperty(widget, kColorRoleProperty, name.isEmpty() ? QVariant() : QVariant(name));
}

QString RenderUtils::leftToRightPiece(const QString& text)
{
    // Follows the application's direction, not that of a single widget. The marks added below are
    // the Unicode left-to-right isolate and its closing mark; they become part of the string, so
    // the result is for display and no longer equals `text`.
    if (QGuiApplication::layoutDirection() != Qt::RightToLeft)
        return text;
    return QChar(0x2066) + text + QChar(0x2069);
}
