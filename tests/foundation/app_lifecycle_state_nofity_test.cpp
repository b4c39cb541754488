/*
 * Checks how window state changes are turned into listener calls, a shared paused flag and debug
 * lines. Calls that pause or resume first compare with the current state, and only a real change
 * reaches the listeners and the log. Listeners live in static storage under optional ids, in the
 * order they were added, until they are removed or uninit drops them. The tests therefore pause
 * before they resume, or the resumed listeners would stay silent.
 */
#include <gtest/gtest.h>

#include "foundation/app_flags.h"
#include "foundation/app_lifecycle_state_nofity.h"
#include "foundation/log.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

class AppLifecycleStateNofityTest : public test::TempProfileDir {
protected:
    // The listeners capture this list by reference, so they must not be called once the test
    // object is gone.
    QStringList calls;
};

TEST_F(AppLifecycleStateNofityTest, RepeatedPauseOrResumeFiresOnce)
{
    AppLifecycleStateNofity::onStatePaused(1, [&] { calls << "paused"; });
    AppLifecycleStateNofity::onStateResumed(2, [&] { calls << "resumed"; });

    AppLifecycleStateNofity::statePaused("close");
    AppLifecycleStateNofity::statePaused("minimize");
    // The flag and the getter on the next line must agree, as other code may read either.
    EXPECT_TRUE(AppFlags::windowPaused);
    EXPECT_TRUE(AppLifecycleStateNofity::windowPaused());
    AppLifecycleStateNofity::stateResumed("restore");
    AppLifecycleStateNofity::stateResumed("resumed");
    EXPECT_FALSE(AppFlags::windowPaused);
    EXPECT_EQ(calls, (QStringList{"paused", "resumed"}));

    // The first layout finds the window still hidden, so its first show fires the resumed listeners.
    calls.clear();
    // Sets the paused flag without telling the paused listeners; the resume that follows then
    // counts as a real change.
    AppLifecycleStateNofity::updateState(false);
    EXPECT_TRUE(AppFlags::windowPaused);
    EXPECT_TRUE(calls.isEmpty());
    AppLifecycleStateNofity::stateResumed("restore");
    EXPECT_EQ(calls, QStringList{"resumed"});
}

TEST_F(AppLifecycleStateNofityTest, ListenersKeepTheirPlaceAndOnlyIdentifiedOnesCanBeRemoved)
{
    AppLifecycleStateNofity::onStateResumed(std::nullopt, [&] { calls << "anonymous"; });
    AppLifecycleStateNofity::onStateResumed(10, [&] { calls << "a"; });
    AppLifecycleStateNofity::onStateResumed(11, [&] { calls << "b"; });
    AppLifecycleStateNofity::onStateResumed(10, [&] { calls << "a2"; });  // replaced in place

    AppLifecycleStateNofity::statePaused("paused");
    AppLifecycleStateNofity::stateResumed("resumed");
    EXPECT_EQ(calls, (QStringList{"anonymous", "a2", "b"}));

    calls.clear();
    // Removing "a2" leaves the others in their order, and the listener without an id cannot be
    // named here, so it stays.
    AppLifecycleStateNofity::removeStateResumed(10);
    AppLifecycleStateNofity::removeStatePaused(11);  // not a paused listener: nothing happens
    AppLifecycleStateNofity::statePaused("paused");
    AppLifecycleStateNofity::stateResumed("resumed");
    EXPECT_EQ(calls, (QStringList{"anonymous", "b"}));

    // After uninit no listener is called; the flag keeps working.
    calls.clear();
    AppLifecycleStateNofity::uninit();
    AppLifecycleStateNofity::statePaused("paused");
    AppLifecycleStateNofity::stateResumed("resumed");
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_FALSE(AppFlags::windowPaused);
}

TEST_F(AppLifecycleStateNofityTest, TransitionsWriteTheirDebugLines)
{
    Log::resetForTest(false);
    ASSERT_EQ(Log::init(), std::nullopt);
    AppLifecycleStateNofity::stateInactive("hidden");  // no inactive listener exists, the line is written
    AppLifecycleStateNofity::statePaused("close");
    AppLifecycleStateNofity::statePaused("minimize");
    AppLifecycleStateNofity::stateResumed("restore");
    AppLifecycleStateNofity::stateLaunch(true);
    AppLifecycleStateNofity::stateLaunch(false);
    // The lines may reach the file later than the calls return, hence the wait. Six calls give
    // five lines, because the second pause changes nothing and is not logged.
    ASSERT_TRUE(test::waitUntil([&] { return readFile("app.log").count('\n') == 5; }));
    QStringList messages;
    for (const QByteArray& line : readFile("app.log").split('\n'))
        if (!line.isEmpty())
            messages << QString::fromUtf8(line.mid(line.indexOf("DEBUG ") + 6)).trimmed();
    EXPECT_EQ(messages, (QStringList{"stateInactive:hidden", "statePaused:close", "stateResumed:restore",
                                     "stateLaunch:launch_at_startup", "stateLaunch"}));
}

}  // namespace
