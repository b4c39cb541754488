// The one main of every test executable: the application object and GoogleTest. Logic tests run on a
// QCoreApplication; widget tests (built with ZELVIN_TEST_WIDGETS) on an offscreen QApplication, with the
// widget layers' resets in `test::resetAllState`.
#include <gtest/gtest.h>

#ifdef ZELVIN_TEST_WIDGETS
#include <QApplication>

#include "support/reset_all_state.h"
#include "support/widget_state_reset.h"
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include "support/free_ports.h"
#include "support/temp_profile_dir.h"

int main(int argc, char** argv)
{
#ifdef ZELVIN_TEST_WIDGETS
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // Before anything asks for the runtime folder: a Zelvin running beside the tests listens in the
    // user's own one.
    test::usePrivateRuntimeDir();
    TestApplication app(argc, argv);
    test::installLayerHooks();
#ifdef ZELVIN_TEST_WIDGETS
    test::addStateReset(&test::resetWidgetLayers);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
