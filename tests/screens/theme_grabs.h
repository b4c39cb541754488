#pragma once

#include <gtest/gtest.h>
#include <QString>
#include <QWidget>

#include "support/screenshot.h"
#include "support/widget_events.h"
#include "ui/themes.h"

// Grabs `widget` in both themes as "<name>_light" and "<name>_dark", and leaves the light theme on.
inline void grabInBothThemes(QWidget* widget, const QString& name)
{
    for (const bool dark : {false, true}) {
        Themes::instance().setTheme(dark ? QStringLiteral("dark") : QStringLiteral("light"), true);
        test::drainPostedEvents();
        EXPECT_FALSE(test::saveScreenshot(widget, name + (dark ? "_dark" : "_light")).isEmpty());
    }
    Themes::instance().setTheme(QStringLiteral("light"), true);
    test::drainPostedEvents();
}
