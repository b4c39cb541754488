#include "screens/online/notice_popup.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/render_utils.h"

namespace {

constexpr int kMargin = 12;
constexpr int kMaxWidth = 420;

}  // namespace

NoticePopup* NoticePopup::show(QWidget* host, const QString& heading, const QString& title,
                               std::function<void()> onTap)
{
    if (!host)
        return nullptr;
    if (NoticePopup* old = current(host))
        old->dismiss();
    auto* popup = new NoticePopup(host, heading, title, std::move(onTap));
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

NoticePopup::NoticePopup(QWidget* host, const QString& heading, const QString& title,
                         std::function<void()> onTap)
    : QFrame(host), onTap_(std::move(onTap))
{
    setObjectName(QStringLiteral("noticePopup"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(4);
    heading_ = new QLabel(heading, this);
    heading_->setObjectName(QStringLiteral("noticePopupHeading"));
    QFont bold = heading_->font();
    bold.setBold(true);
    heading_->setFont(bold);
    title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("noticePopupTitle"));
    title_->setWordWrap(true);
    RenderUtils::setColorRole(title_, ColorRole::muted);
    layout->addWidget(heading_);
    layout->addWidget(title_);

    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &NoticePopup::dismiss);
    timer_->start(kShowMs);
    host->installEventFilter(this);
    place();
}

QString NoticePopup::title() const
{
    return title_->text();
}

void NoticePopup::dismiss()
{
    timer_->stop();
    hide();
    deleteLater();
}

void NoticePopup::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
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

void NoticePopup::place()
{
    const QWidget* host = parentWidget();
    const int width = std::min(kMaxWidth, host->width() - 2 * kMargin);
    setFixedWidth(std::max(width, 0));
    adjustSize();
    move((host->width() - this->width()) / 2, kMargin);
}
