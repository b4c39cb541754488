#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QTimer>
#include <cstdio>

#include "core/core_hooks.h"
#include "foundation/app_version.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "stores/store_hooks.h"

namespace {

QString listText(const QStringList& list)
{
    return QLatin1Char('[') + list.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

// Until the window frame exists the program only resolves its profile directory, opens its log and
// writes its start line.
int main(int argc, char** argv)
{
    QStringList processArgs;
    for (int i = 1; i < argc; ++i)
        processArgs << QString::fromLocal8Bit(argv[i]);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Zelvin"));
    // The lower layers' hooks into the ones above them, before anything runs.
    StoreHooks::install();
    CoreHooks::install();

    const QString profileDir = PathUtils::profileDir();
    if (profileDir.isEmpty()) {
        std::fputs("zelvin: the profile directory cannot be had\n", stderr);
        return 1;
    }
    if (const auto error = Log::init()) {
        std::fprintf(stderr, "zelvin: %s\n", qPrintable(*error));
        return 1;
    }
    Log::w(QStringLiteral("launch ") + AppUtils::getBuildinVersion() + QLatin1Char(' ') +
           PathUtils::exePath() + QStringLiteral(", ") + listText(processArgs) + QStringLiteral(", ") +
           QDir::currentPath() + QStringLiteral(", ") + profileDir);

    // The line is written on the next turn of the event loop; the log closes on the turn after.
    QTimer::singleShot(0, &app, [] {
        QTimer::singleShot(0, qApp, [] {
            Log::uninit();
            QCoreApplication::exit(0);
        });
    });
    return app.exec();
}
