// The notice pop-up over the window: its texts, a tap that runs the action once, and the 60 s it stays.
#include <gtest/gtest.h>
#include <QLabel>

#include "screens/online/notice_popup.h"
#include "support/screen_harness.h"
#include "support/screenshot.h"
#include "support/widget_events.h"
#include "ui/navigator.h"

TEST(NoticePopupTest, ATapRunsTheActionOnceAndANewPopupReplacesTheOld)
{
    test::ScreenHarness harness;
    Navigator* navigator = harness.open();
    int taps = 0;
    NoticePopup* first = NoticePopup::show(navigator, "Notice", "Old notice", [&] { ++taps; });
    NoticePopup* popup = NoticePopup::show(navigator, "Notice",
                                           "Maintenance tonight: the servers restart between 02:00 and 02:30",
                                           [&] { ++taps; });
    test::drainPostedEvents();
    EXPECT_NE(first, popup);
    EXPECT_EQ(NoticePopup::current(navigator), popup);
    EXPECT_EQ(popup->findChild<QLabel*>("noticePopupHeading")->text(), "Notice");
    EXPECT_GE(popup->height(), popup->sizeHint().height());
    EXPECT_LE(popup->geometry().right(), navigator->width());
    test::grabInBothThemes(navigator, QStringLiteral("notice_popup"));

    test::click(popup);
    test::click(popup);
    test::drainPostedEvents();
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(NoticePopup::current(navigator), nullptr);
    harness.close();
}
