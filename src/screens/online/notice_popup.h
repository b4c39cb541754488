#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <functional>

class QLabel;
class QTimer;

// The in-app notification of an unread notice: a card at the top of the window with the heading
// "Notice" and the notice's title, gone after 60 s or when tapped. A tap runs the given action.
class NoticePopup : public QFrame {
    Q_OBJECT
public:
    static constexpr int kShowMs = 60000;

    // Shows one over `host` (the window's central area), replacing one already shown there.
    static NoticePopup* show(QWidget* host, const QString& heading, const QString& title,
                             std::function<void()> onTap);
    // The one shown over `host`, if any.
    static NoticePopup* current(QWidget* host);
    void dismiss();

    QString title() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NoticePopup(QWidget* host, const QString& heading, const QString& title, std::function<void()> onTap);
    void place();

    QLabel* heading_ = nullptr;
    QLabel* title_ = nullptr;
    QTimer* timer_ = nullptr;
    std::function<void()> onTap_;
};
