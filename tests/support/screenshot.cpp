#include "support/screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>
#include "support/test_paths.h"

namespace test {

QString saveScreenshot(QWidget* widget, const QString& name)
{
    if (!widget)
        return {};
    QString dir = qEnvironmentVariable("ZELVIN_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = test::screenshotDir();
    if (!QDir().mkpath(dir))
        return {};
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    return widget->grab().save(path, "PNG") ? path : QString();
}

}  // namespace test
