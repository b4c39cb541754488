#pragma once

#include <QString>
#include <QVariant>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QWidget;

// The colours with a meaning of their own. A widget gets one by role, and the theme's style sheet
// colours it, so a theme switch recolours it without the screen doing anything.
enum class ColorRole {
    plain,    // the palette's own colours
    invert,   // the colour that contrasts with the screen background
    good,     // good or switched-on states (the check-mark green)
    bad,      // bad states (red)
    muted,    // secondary texts
    danger,   // failures and destructive acts
    warning,  // a value that differs from what was asked (yellow)
};

// The setters a screen's `render()` uses. Polls call `render()` every second, so each setter writes only
// when the value differs from what the widget shows and answers whether it wrote: a render with
// nothing new changes no property, sends no change event and repolishes nothing.
//
// Colours are never set from `render()` through palettes or style sheets (both repolish under the
// application's style sheet, and a baked colour would miss the next theme switch): give the widget a
// palette role or a colour role once, in `setupUi()`, or switch its role here when the meaning changes.
struct RenderUtils {
    static bool setText(QLabel* label, const QString& text);
    static bool setText(QAbstractButton* button, const QString& text);
    // Leaves a field alone while the user types in it, so a poll never resets the caret or undo; a new
    // text shows from its start.
    static bool setText(QLineEdit* field, const QString& text);
    static bool setPlaceholderText(QLineEdit* field, const QString& text);
    static bool setToolTip(QWidget* widget, const QString& text);
    // Shown or hidden relative to its parent (a widget inside a hidden page still counts as shown).
    static bool setVisible(QWidget* widget, bool visible);
    static bool setEnabled(QWidget* widget, bool enabled);
    static bool setChecked(QAbstractButton* button, bool checked);
    // A dynamic property the style sheet reads; the widget is repolished only when the value changed.
    static bool setStyleProperty(QWidget* widget, const char* name, const QVariant& value);
    // One of the looks the theme's style sheet names ("bare", "tall", "compact", "link", "choice",
    // "chosenChoice", "languageList", "regionList", "small", "large"); empty drops it.
    static bool setLook(QWidget* widget, const QString& look);
    static constexpr const char* kLookProperty = "look";
    static bool setColorRole(QWidget* widget, ColorRole role);
    // Aligns the label's text by the page's reading direction: Qt::AlignLeft is the start of the line
    // (the right edge when the page reads right to left) whatever script the text itself is in, as a
    // label does by default only for text of the page's own script. Kept through direction changes.
    // Call once, in `setupUi()`.
    static void alignToLayout(QLabel* label, Qt::Alignment alignment);

    // A piece of left-to-right text (an address, a server's key) inside a line of the page's
    // language: on a right-to-left page it is isolated, so its brackets and separators keep their
    // order instead of taking the line's direction. Unchanged on a left-to-right page.
    static QString leftToRightPiece(const QString& text);

    static constexpr const char* kColorRoleProperty = "colorRole";
};
