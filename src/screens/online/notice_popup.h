#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <functional>

class QLabel;
class QTimer;

// The in-app notification of an unread notice: a card at the top of the window with the heading
// "Notice", the notice's title and a close button, gone after 60 s, when tapped or when closed. A tap
// runs the given action. The card stays below the header of the page in view, so the header's buttons
// remain in reach while it shows.
class NoticePopup : public QFrame {
    Q_OBJECT
public:
    static constexpr int kShowMs = 60000;

    struct Texts {
        QString heading;
        QString title;
        QString close;  // the close button's tooltip and accessible name
    };

    // Shows one over `host` (the window's central area), replacing one already shown there. `header`
    // is the showing page's own header when it is not a `PageHeader` (the home page's button row).
    static NoticePopup* show(QWidget* host, const Texts& texts, std::function<void()> onTap,
                             QWidget* header = nullptr);
    // The one shown over `host`, if any.
    static NoticePopup* current(QWidget* host);
    void dismiss();

    QString title() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NoticePopup(QWidget* host, const Texts& texts, std::function<void()> onTap, QWidget* header);
    void place();
    // The bottom of the header in view, in the host's coordinates; 0 when none shows.
    int headerBottom() const;

    QPointer<QWidget> header_;
    QLabel* heading_ = nullptr;
    QLabel* title_ = nullptr;
    QTimer* timer_ = nullptr;
    std::function<void()> onTap_;
};
