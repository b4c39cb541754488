#include <QApplication>
#include <QTimer>

#include "app/app_hooks.h"
#include "app/app_start.h"
#include "app/memory_trim.h"
#include "app/my_app.h"
#include "app/webview_loader.h"
#include "core/core_hooks.h"
#include "foundation/file_utils.h"
#include "import/import_hooks.h"
#include "stores/store_hooks.h"
#include "ui/ui_hooks.h"

int main(int argc, char** argv)
{
    MemoryTrim::keepHeapTight();
    // Before anything is written: the profile holds passwords and keys.
    FileUtils::ownerOnlyFromCreation();
    for (int i = 1; i < argc; ++i)
        AppStart::processArgs << QString::fromLocal8Bit(argv[i]);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zelvin"));
    // Wayland ties the window to the menu entry by this name.
    QApplication::setDesktopFileName(QStringLiteral("zelvin"));
    // The window hides to the tray: only the shut-down road ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // The lower layers' hooks into the ones above them, before anything runs: one installer per layer
    // that has any, from the bottom up.
    StoreHooks::install();
    CoreHooks::install();
    ImportHooks::install();
    UiHooks::install();
    // The in-app page's module is loaded when a page is first asked for.
    WebviewLoader::install();

    MyAppState state(AppStart::processArgs);
    // The frame's own, which need its window.
    AppHooks::install(state);
    QTimer::singleShot(0, &app, [&state] { AppStart::start(state); });
    return app.exec();
}
