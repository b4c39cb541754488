#include "support/screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>
#include "support/test_paths.h"
#include "ui/theme_fade.h"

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
    // The settled picture of the theme just switched to, not a frame of the fade from the last one.
    ThemeFade::finish();
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    return widget->grab().save(path, "PNG") ? path : QString();
}

}  // namespace test
