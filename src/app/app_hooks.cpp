#include "app/app_hooks.h"

#include <QPointer>

#include "app/my_app.h"
#include "foundation/error_reporter_utils.h"
#include "i18n/translations.h"
#include "screens/frame/biz.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"

namespace {

// The disk-full alert over the page on top; one at a time, since every failing save of a full disk asks.
QCoro::Task<> showNoSpaceAlert(QPointer<MyApp> window)
{
    static bool showing = false;
    if (showing || !window || !window->navigator())
        co_return;
    const Route* top = window->navigator()->topRoute();
    const PageContext context = PageContext::of(top && top->widget ? top->widget.data() : window.data());
    if (!context.mounted())
        co_return;
    showing = true;
    const QString text = context.texts()->meta.deviceNoSpace();
    co_await DialogUtils::showAlertDialog(context, text);
    showing = false;
}

}  // namespace

void AppHooks::install(MyAppState& state)
{
    Biz::onEventInitHomeFinish().add(
        [&state] { ErrorReporterUtils::noSpaceAlert_ = [&state] { showNoSpaceAlert(state.window()); }; });
}
