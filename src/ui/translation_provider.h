#pragma once

#include <QObject>
#include <memory>

class Translations;

// The screens' side of a language change: every live screen redraws (deferred like any other redraw
// while it is covered or the window is paused), and `render()` reads the texts of the new language.
class TranslationProvider : public QObject {
    Q_OBJECT
public:
    static TranslationProvider& instance();

    // Registers with the localization runtime as a text provider; the first screen does it, and a
    // second call changes nothing.
    static void install();

    // The tree the screens were last drawn with.
    std::shared_ptr<const Translations> current() const { return current_; }
    // The runtime made a language current: every live screen redraws when the tree changed.
    void treeMadeCurrent(std::shared_ptr<const Translations> tree);

Q_SIGNALS:
    void changed();

private:
    TranslationProvider() = default;

    int providerId_ = 0;
    std::shared_ptr<const Translations> current_;
};
