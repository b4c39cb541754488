#pragma once

#include <QString>

class QWidget;

namespace test {

// Saves `widget->grab()` as "<name>.png" in the screenshot folder (the environment's
// ZELVIN_SCREENSHOT_DIR, else the build's screenshots folder) so a reviewer can look at screens and
// dialogs. Answers the file's path, or an empty text when it could not be written.
QString saveScreenshot(QWidget* widget, const QString& name);

}  // namespace test
