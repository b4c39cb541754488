#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>

class LasyRenderingState;
class QLabel;
class QWidget;

// One notice item as the home screen opens it: a copy, as the stored list may change while its page
// is open. The source's id and "update_time" find the stored item again.
struct HomeNoticeItem {
    QString isp_id;
    QString update_time;
    QString title;
    QString content;
    QString url;
};

// What pops up over the home page: the first unread notice (below `header`), which opens its page when
// tapped, and the short tips the connect road gives.
class HomeNotices : public QObject {
    Q_OBJECT
public:
    HomeNotices(LasyRenderingState& page, QWidget* header);

    // Pops up the first unread notice, unless the window is hidden.
    void showFirstUnread();
    QString shownTitle() const;
    // Opens the notice's page or text, then marks it read and pops up the next unread one.
    QCoro::Task<> open(HomeNoticeItem item);

    // A tip over the top of the page for a few seconds; a tap puts it away.
    void showTip(const QString& text);
    QString tipText() const;

private:
    // Over the whole window, so a notice stays in sight while another page is open.
    QWidget* host() const;

    LasyRenderingState& page_;
    QWidget* header_;
    QLabel* tip_ = nullptr;
};
