#include "support/widget_state_reset.h"

#include "screens/frame/biz.h"
#include "ui/app_route_observer.h"
#include "ui/themes.h"

namespace test {

void resetWidgetLayers()
{
    AppRouteObserver::instance().resetForTest();
    Themes::instance().resetForTest();
    Biz::resetForTest();
}

}  // namespace test
