/*
 * Lays a card over a host widget as a plain child outside any layout, so it must work out its own
 * width and position. That happens in place(), which runs at construction, on each resize of the
 * host seen through the event filter, and when the host is a navigator whose routes change. The
 * timer, the close button and a tap all end in dismiss(), and only the tap goes on to run the
 * action.
 */
#include "screens/online/notice_popup.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/glyph_button.h"
#include "ui/navigator.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"

namespace {

constexpr int kMargin = 12;
constexpr int kMaxWidth = 420;

}  // namespace

NoticePopup* NoticePopup::show(QWidget* host, const Texts& texts, std::function<void()> onTap,
                               QWidget* header)
{
    if (!host)
        return nullptr;
    // The old card is hidden at once but deleted later, so for a moment both are children of the
    // host; current() passes over hidden ones and will not return it.
    if (NoticePopup* old = current(host))
        old->dismiss();
    auto* popup = new NoticePopup(host, texts, std::move(onTap), header);
    // The static show() of this class hides the inherited one, hence the qualified call.
    popup->QWidget::show();
    popup->raise();
    return popup;
}

NoticePopup* NoticePopup::current(QWidget* host)
{
    if (!host)
        return nullptr;
    for (NoticePopup* popup : host->findChildren<NoticePopup*>(QString(), Qt::FindDirectChildrenOnly))
        if (popup->isVisible())
            return popup;
    return nullptr;
}

NoticePopup::NoticePopup(QWidget* host, const Texts& texts, std::function<void()> onTap, QWidget* header)
    : QFrame(host), header_(header), onTap_(std::move(onTap))
{
    setObjectName(QStringLiteral("noticePopup"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 8, 12);
    row->setSpacing(8);
    auto* layout = new QVBoxLayout;
    layout->setSpacing(4);
    heading_ = new QLabel(texts.heading, this);
    heading_->setObjectName(QStringLiteral("noticePopupHeading"));
    QFont bold = heading_->font();
    bold.setBold(true);
    heading_->setFont(bold);
    title_ = new QLabel(texts.title, this);
    title_->setObjectName(QStringLiteral("noticePopupTitle"));
    title_->setWordWrap(true);
    RenderUtils::setColorRole(title_, ColorRole::muted);
    layout->addWidget(heading_);
    layout->addWidget(title_);
    row->addLayout(layout, 1);
    // Closing leaves the notice unread, as a time-out does.
    auto* close = new GlyphButton(Icon::clear, 18, this);
    close->setObjectName(QStringLiteral("noticePopupClose"));
    close->setToolTip(texts.close);
    close->setAccessibleName(texts.close);
    close->setCursor(Qt::ArrowCursor);
    connect(close, &QToolButton::clicked, this, &NoticePopup::dismiss);
    row->addWidget(close, 0, Qt::AlignTop);

    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &NoticePopup::dismiss);
    timer_->start(kShowMs);
    // The host tells its children nothing of its own resize, so the card watches for it; Qt drops
    // the filter when the card is destroyed.
    host->installEventFilter(this);
    // Another page may come up with a header of its own.
    if (auto* navigator = qobject_cast<Navigator*>(host))
        connect(navigator, &Navigator::routesChanged, this, &NoticePopup::place, Qt::QueuedConnection);
    place();
}

QString NoticePopup::title() const
{
    return title_->text();
}

// Deletion waits for the event loop because this can run inside the close button's clicked signal
// or the card's own mouse handler, which still use these objects after the call.
void NoticePopup::dismiss()
{
    timer_->stop();
    hide();
    deleteLater();
}

void NoticePopup::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that is dragged off the card before the release does not count as a tap.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    // The action moves to a local first, so the call rests on nothing the card owns, even if the
    // action takes down the host.
    std::function<void()> tap = std::move(onTap_);
    dismiss();
    if (tap)
        tap();
}

bool NoticePopup::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        place();
    return QFrame::eventFilter(watched, event);
}

int NoticePopup::headerBottom() const
{
    const QWidget* host = parentWidget();
    const QWidget* header = header_ && header_->isVisible() ? header_.data() : nullptr;
    if (!header) {
        const auto* navigator = qobject_cast<const Navigator*>(host);
        const Route* top = navigator ? navigator->topRoute() : nullptr;
        if (top && top->widget)
            for (const PageHeader* pageHeader : top->widget->findChildren<PageHeader*>())
                if (pageHeader->isVisible()) {
                    header = pageHeader;
                    break;
                }
    }
    // mapTo() needs the window as an ancestor of both widgets, so a header in another window
    // counts as none.
    if (!header || header->window() != host->window())
        return 0;
    // Both points are taken in the window: a header ending at 90 over a host starting at 30 gives
    // 60.
    return header->mapTo(host->window(), QPoint(0, header->height())).y() -
           host->mapTo(host->window(), QPoint(0, 0)).y();
}

void NoticePopup::place()
{
    const QWidget* host = parentWidget();
    const int width = std::min(kMaxWidth, host->width() - 2 * kMargin);
    // A host 400 wide gives a card of 376, one 1000 wide gives 420, and one under 24 would go
    // negative without the clamp. The width comes before adjustSize() because the wrapped title's
    // height depends on it.
    setFixedWidth(std::max(width, 0));
    adjustSize();
    // A header bottom of 56 puts the card at 62; with no header the 12 margin wins over 6.
    move((host->width() - this->width()) / 2, std::max(kMargin, headerBottom() + kMargin / 2));
}
