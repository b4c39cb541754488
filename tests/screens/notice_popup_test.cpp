// The notice pop-up over the window: its texts, a tap that runs the action once, and the 60 s it stays.
#include <gtest/gtest.h>
#include <QLabel>

#include "screens/online/notice_popup.h"
#include "support/screen_harness.h"
#include "support/screenshot.h"
#include "support/widget_events.h"
#include "ui/navigator.h"
#include "ui/page_header.h"

TEST(NoticePopupTest, ATapRunsTheActionOnceAndANewPopupReplacesTheOld)
{
    test::ScreenHarness harness;
    Navigator* navigator = harness.open();
    int taps = 0;
    NoticePopup* first = NoticePopup::show(navigator, {"Notice", "Old notice", "Close"}, [&] { ++taps; });
    NoticePopup* popup = NoticePopup::show(
        navigator, {"Notice", "Maintenance tonight: the servers restart between 02:00 and 02:30", "Close"},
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

// Over a page with a header, the card sits below it, so the back button and the page's action stay in
// reach; its close button dismisses it without the tap's action.
TEST(NoticePopupTest, ItKeepsClearOfThePagesHeaderAndCloses)
{
    test::ScreenHarness harness;
    Navigator* navigator = harness.open();
    auto* page = new test::BlankScreen;
    navigator->push(page, QStringLiteral("page"));
    test::ScreenHarness::settle();
    auto* header = new PageHeader(page);
    header->setTitle(QStringLiteral("Settings"));
    header->setGeometry(0, 0, page->width(), header->sizeHint().height());
    header->show();
    int taps = 0;
    NoticePopup* popup =
        NoticePopup::show(navigator, {"Notice", "Maintenance tonight", "Close"}, [&] { ++taps; });
    test::drainPostedEvents();
    const QRect headerBox(header->mapTo(navigator, QPoint(0, 0)), header->size());
    EXPECT_FALSE(popup->geometry().intersects(headerBox));
    auto* back = header->findChild<QWidget*>(QStringLiteral("backButton"));
    EXPECT_EQ(navigator->childAt(back->mapTo(navigator, back->rect().center())), back);

    auto* close = popup->findChild<QWidget*>(QStringLiteral("noticePopupClose"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), QStringLiteral("Close"));
    test::click(close);
    test::drainPostedEvents();
    EXPECT_EQ(NoticePopup::current(navigator), nullptr);
    EXPECT_EQ(taps, 0) << "closing is not opening";
    harness.close();
}
