// The notice and tip pop-ups of the home page.
#include "screens/home/home_notices.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "foundation/app_flags.h"
#include "i18n/translations.h"
#include "online/notice_manager.h"
#include "platform/url_launcher_utils.h"
#include "screens/online/notice_popup.h"
#include "screens/settings/settings_routes.h"
#include "ui/lasy_rendering_state.h"
#include "ui/navigator.h"
#include "ui/webview_helper.h"

namespace {

constexpr int kHomeTipMs = 3000;

HomeNoticeItem homeNoticeOf(const NoticeItem& item)
{
    return {.isp_id = item.isp_id,
            .update_time = item.update_time,
            .title = item.title,
            .content = item.content,
            .url = item.url};
}

// Dismissed by a tap.
class HomeTipLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // The timer set in showTip may still run after a tap; hiding a hidden label does nothing.
    void mouseReleaseEvent(QMouseEvent*) override { hide(); }
};

}  // namespace

// As a child of the page this object is deleted with it, so the `self` pointers in the methods
// below turn null once the page is gone.
HomeNotices::HomeNotices(LasyRenderingState& page, QWidget* header)
    : QObject(&page), page_(page), header_(header)
{
    // A child of the page but in no layout: showTip sizes and places it by hand.
    tip_ = new HomeTipLabel(&page);
    tip_->setObjectName(QStringLiteral("homeNotify"));
    tip_->setWordWrap(true);
    tip_->setProperty("elevated", true);
    tip_->setMargin(12);
    tip_->hide();
}

// Pop-ups are looked up by their host, so showing, finding and dismissing one must all go through
// this method.
QWidget* HomeNotices::host() const
{
    Navigator* nav = page_.navigator();
    return nav ? static_cast<QWidget*>(nav) : page_.window();
}

void HomeNotices::showFirstUnread()
{
    // Nothing is lost by leaving here: the page calls this again each time its window is resumed.
    if (AppFlags::windowPaused || !page_.mounted())
        return;
    const NoticeItem* stored = NoticeManager::firstUnread();
    if (!stored)
        return;
    const HomeNoticeItem item = homeNoticeOf(*stored);
    // The pop-up hangs on the host, not on this object, so a tap may come after this object is
    // gone.
    const QPointer<HomeNotices> self(this);
    // Left alone until it times out, the notice stays unread and comes back on the next resume.
    const auto texts = page_.context().texts();
    NoticePopup::show(
        host(), {texts->meta.notice(), item.title, texts->meta.close()},
        [self, item] {
            if (self)
                self->open(item);
        },
        header_);
}

QString HomeNotices::shownTitle() const
{
    const NoticePopup* popup = NoticePopup::current(host());
    return popup ? popup->title() : QString();
}

QCoro::Task<> HomeNotices::open(HomeNoticeItem item)
{
    QPointer<HomeNotices> self(this);
    // Put away first, so the notice does not lie over its own page.
    if (NoticePopup* popup = NoticePopup::current(host()))
        popup->dismiss();
    const PageContext ctx = page_.context();
    if (!item.url.isEmpty()) {
        QString url = item.url;
        // Only an item without an `isp_id` has its link rewritten; the others open as they are.
        if (item.isp_id.isEmpty()) {
            const QString noAnchor;
            const QString bodyLength = QStringLiteral("0");
            auto signedUrl = UrlLauncherUtils::reorganizationUrlWithAnchor(url, noAnchor, bodyLength);
            url = co_await std::move(signedUrl);
        }
        // Opened on a screen that has gone: the notice stays unread.
        if (!self || !page_.mounted())
            co_return;
        WebviewLoadOptions options;
        options.title = item.title;
        const QString page = QStringLiteral("HSS_notice");
        auto opened = WebviewHelper::loadUrl(ctx, url, page, options);
        co_await std::move(opened);
    } else if (Navigator* nav = page_.navigator()) {
        const RichtextViewScreenArgs args{ctx.texts()->meta.notice(), QString(), item.content, false};
        auto pushed = nav->push(SettingsRoutes::richtextViewScreen, args);
        co_await std::move(pushed);
    }
    // The wait lasted as long as the opened page did, and the home page may have closed meanwhile.
    if (!self)
        co_return;
    // Found again: a check may have stored a newer notice while the item's page was open.
    if (NoticeItem* stored = NoticeManager::find(item.isp_id, item.update_time))
        NoticeManager::markRead(*stored);
    // Redraws the header too, whose settings badge depends on whether an unread notice is left.
    page_.setState();
    // Queued, so this coroutine ends before the next notice pops up; with `this` as the context,
    // the call is dropped if the object is deleted first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (page_.mounted())
                showFirstUnread();
        },
        Qt::QueuedConnection);
}

void HomeNotices::showTip(const QString& text)
{
    if (AppFlags::windowPaused)
        return;
    tip_->setText(page_.context().texts()->meta.tips() + QLatin1Char('\n') + text);
    // The width is fixed before adjustSize, so the height follows the wrapped text. A page 800
    // wide gives a tip of 760 at x = 20; one 220 wide gives the minimum of 200 at x = 10.
    tip_->setFixedWidth(std::max(200, page_.width() - 40));
    tip_->adjustSize();
    tip_->move((page_.width() - tip_->width()) / 2, 20);
    tip_->show();
    // Widgets added to the page after the tip would otherwise cover it.
    tip_->raise();
    // The label is the timer's context, so closing the page cancels the pending hide.
    QTimer::singleShot(kHomeTipMs, tip_, [label = tip_] { label->hide(); });
}

QString HomeNotices::tipText() const
{
    // Also empty while the page itself is not on screen, as isVisible needs the parents shown too.
    return tip_->isVisible() ? tip_->text() : QString();
}
