// The one main of every test executable: an application object (offscreen for widget tests) and
// GoogleTest.
#include <gtest/gtest.h>
#include <QApplication>

#include "support/temp_profile_dir.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::installLayerHooks();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
