#include "support/screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace test {

QString saveScreenshot(QWidget* widget, const QString& name)
{
    if (!widget)
        return {};
    QString dir = qEnvironmentVariable("ZELVIN_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(ZELVIN_SCREENSHOT_DIR);
    if (!QDir().mkpath(dir))
        return {};
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    return widget->grab().save(path, "PNG") ? path : QString();
}

}  // namespace test
