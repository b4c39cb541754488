/*
 * Finds the screen a widget belongs to and answers questions about navigation, look and texts
 * through it. The screen is held by a guarded pointer that turns null when the screen is
 * destroyed, so every accessor that goes through it tests it first.
 */
#include "ui/page_context.h"

#include <QWidget>

#include "i18n/locale_settings.h"
#include "ui/lasy_rendering_state.h"
#include "ui/navigator.h"
#include "ui/themes.h"

PageContext::PageContext(LasyRenderingState* screen) : screen_(screen)
{
}

PageContext PageContext::of(const QWidget* widget)
{
    // Each ancestor is tested first as a screen, then as a route widget whose owner is a screen;
    // the nearest match wins. Null, or a chain without a match, gives an empty context.
    for (QWidget* w = const_cast<QWidget*>(widget); w; w = w->parentWidget()) {
        if (auto* screen = qobject_cast<LasyRenderingState*>(w))
            return PageContext(screen);
        if (auto* owner = Navigator::routeOwnerOf(w))
            return PageContext(owner);
    }
    return {};
}

LasyRenderingState* PageContext::screen() const
{
    return screen_.data();
}

bool PageContext::mounted() const
{
    return screen_ && screen_->mounted();
}

Navigator* PageContext::navigator() const
{
    return screen_ ? screen_->navigator() : nullptr;
}

QWidget* PageContext::window() const
{
    return screen_ ? screen_->window() : nullptr;
}

Themes& PageContext::themes() const
{
    if (Navigator* nav = navigator())
        return nav->themes();
    return Themes::instance();
}

const ThemeData& PageContext::theme() const
{
    return themes().themeData();
}

std::shared_ptr<const Translations> PageContext::texts() const
{
    return LocaleSettings::instance().translations();
}
