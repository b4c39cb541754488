#pragma once

#include <QPointer>
#include <memory>

class LasyRenderingState;
class Navigator;
class Themes;
class Translations;
struct ThemeData;
class QWidget;

// What a screen hands to the helpers it calls (dialogs, sheets, pushes): the screen itself, to answer
// "is the caller still there?", and through it the navigator and the look. Screens and the widgets in
// them read the theme and the texts here, not from the objects behind them.
//
// Every step that follows a `co_await` in a screen checks `mounted()` first and quietly gives up when it
// is false: the user may have left the screen while the await was pending.
class PageContext {
public:
    PageContext() = default;
    explicit PageContext(LasyRenderingState* screen);

    // The nearest screen at or above `widget` (across dialog windows, through their parent).
    static PageContext of(const QWidget* widget);

    bool mounted() const;
    LasyRenderingState* screen() const;
    Navigator* navigator() const;
    QWidget* window() const;
    // The navigator's theme object; the application's one outside a navigator.
    Themes& themes() const;
    // The theme the screen is drawn with now.
    const ThemeData& theme() const;
    // The texts of the current language (held, so a language switch during an await cannot pull the
    // tree away from a caller that still reads it).
    std::shared_ptr<const Translations> texts() const;

private:
    QPointer<LasyRenderingState> screen_;
};
