#pragma once

#include <QObject>

// The screens' side of a language change: every live screen redraws (deferred like any other redraw
// while it is covered or the window is paused), and `render()` reads the texts of the new language.
class TranslationProvider : public QObject {
    Q_OBJECT
public:
    static TranslationProvider& instance();

    // Connects to the localization runtime's change notification; called once by the application frame
    // (and by tests). A second call changes nothing.
    static void install();

    // The language changed: every live screen redraws.
    void localeChanged();

Q_SIGNALS:
    void changed();

private:
    TranslationProvider() = default;
};
