// The entry the program looks up when it loads the in-app view as a module on first use.
#include <QOpenGLContext>
#include <QtGlobal>

#include "webview/webview_hooks.h"

// Qt's own process-wide share context. The engine renders through it and expects it to exist before
// its first page; a program that links the engine gets it made while the application starts, which a
// module loaded later has to do itself.
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

extern "C" Q_DECL_EXPORT bool zelvinWebviewInstall()
{
    if (!qt_gl_global_share_context()) {
        // Without a graphics driver (offscreen) the context stays invalid and the engine draws in
        // software, as it does in a linked program.
        auto* context = new QOpenGLContext;  // lives for the run
        context->create();
        qt_gl_set_global_share_context(context);
    }
    WebviewHooks::install();
    return true;
}
