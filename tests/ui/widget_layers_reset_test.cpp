#include <gtest/gtest.h>

#include "screens/frame/biz.h"
#include "support/reset_all_state.h"
#include "ui/app_route_observer.h"
#include "ui/themes.h"

namespace {

// The fixtures on a profile directory reach the widget layers only through `resetAllState`: each piece
// a widget test may leave behind is back to a fresh run after it.
TEST(WidgetLayersReset, ResetAllStateCoversTheWidgetLayers)
{
    test::expectResetAllStateCleans({
        {"live screens",
         [] {
             AppRouteObserver::instance().addRoute(7);
             AppRouteObserver::instance().onRouteChanged(7, [] {});
         },
         [] { return !AppRouteObserver::instance().currentRoute().has_value(); }},
        {"theme choice", [] { Themes::instance().setTheme(QStringLiteral("dark"), false); },
         [] { return Themes::instance().theme().isEmpty() && !Themes::instance().isDark(); }},
        {"frame hooks",
         [] {
             Biz::attachFrame({.quit = [] {}});
             Biz::attachHome({.connect = [](const QString&, bool) {}});
             Biz::onEventInitFinish().add([] {});
         },
         [] { return !Biz::hasFrame() && !Biz::hasHome() && Biz::onEventInitFinish().isEmpty(); }},
    });
}

}  // namespace
