// The one main of every test executable: the application object and GoogleTest. Logic tests run on a
// QCoreApplication; widget tests (built with ZELVIN_TEST_WIDGETS) on an offscreen QApplication.
#include <gtest/gtest.h>

#ifdef ZELVIN_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include "support/temp_profile_dir.h"

int main(int argc, char** argv)
{
#ifdef ZELVIN_TEST_WIDGETS
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    TestApplication app(argc, argv);
    test::installLayerHooks();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
