#pragma once

#include <qcoro/qcorotask.h>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "foundation/listener_handle.h"
#include "screens/home/home_widget_options.h"

class CircularProgressIndicator;
class CommonTabBar;
class GroupSwitchButton;
class QLabel;

// The cards that act on their own and redraw with every redraw of the home screen (`refresh`).
class HomeLiveCard : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void refresh() = 0;
};

// "Enable" and a switch whose value is read anew on every redraw; a flip starts the card's change and
// then reads the value back.
class FutureSwitchCard : public HomeLiveCard {
    Q_OBJECT
public:
    using Getter = std::function<QCoro::Task<bool>()>;
    using Changer = std::function<QCoro::Task<>(QWidget* card, bool value)>;

    FutureSwitchCard(QString title, Getter getValue, Changer onChanged, QWidget* parent = nullptr);
    bool value() const { return value_; }
    GroupSwitchButton* switchButton() const { return switch_; }
    void refresh() override;

protected:
    QLabel* textLabel() const { return text_; }
    // A read that answers after a later one was started is dropped: the last answer wins.
    QCoro::Task<> readValue();
    void showValue(bool value);

private:
    QCoro::Task<> flip(bool value);

    QString title_;
    Getter getValue_;
    Changer onChanged_;
    bool value_ = false;
    QLabel* text_ = nullptr;
    GroupSwitchButton* switch_ = nullptr;
};

// The TUN switch: it shows the setting, and says "not in force" while the core lacks the right TUN
// needs, so a run without TUN never passes for one with it. Switching on without the right offers the
// grant; switching off needs no right. Neither while the core is starting, stopping or reasserting.
class TunCard : public FutureSwitchCard {
    Q_OBJECT
public:
    TunCard(HomeWidgetSwitchOptions options, QWidget* parent = nullptr);
    static QCoro::Task<> changed(QWidget* card, bool value, std::function<void(bool)> onChanged);
    void refresh() override;

private:
    ListenerHandle rulesLeft_;
};

// The system-proxy switch; a 1 s poll shows changes made outside the program.
class SystemProxySwitchCard : public FutureSwitchCard {
    Q_OBJECT
public:
    SystemProxySwitchCard(HomeWidgetSwitchOptions options, QWidget* parent = nullptr);
    static constexpr int kPollMs = 1000;

private:
    QCoro::Task<> tick();
    QTimer checkTimer_;
    bool tickInFlight_ = false;
};

// Rule or global: `proxy_all`, changed only while the core is at rest or connected.
class OutboundModeCard : public HomeLiveCard {
    Q_OBJECT
public:
    OutboundModeCard(HomeWidgetOutboundModeOptions options, QWidget* parent = nullptr);
    CommonTabBar* tabBar() const { return bar_; }
    void refresh() override;

private:
    QCoro::Task<> change(Mode mode);

    HomeWidgetOutboundModeOptions options_;
    CommonTabBar* bar_ = nullptr;
};

// The current profile: its remark, and with a traffic record the traffic and the expiry (red when it is
// due within 15 days). A tap on a remote profile offers to refresh its traffic or update it.
class ProfileSubTrafficInfoCard : public HomeLiveCard {
    Q_OBJECT
public:
    ProfileSubTrafficInfoCard(HomeWidgetProfileSubTrafficOptions options, QWidget* parent = nullptr);
    void refresh() override;
    void onPress();
    // The rows the card shows (without header), for its height.
    int rows() const { return rows_; }
    bool expiryDue() const { return expiryDue_; }

private:
    HomeWidgetProfileSubTrafficOptions options_;
    QLabel* remark_ = nullptr;
    QLabel* traffic_ = nullptr;
    QLabel* expire_ = nullptr;
    CircularProgressIndicator* spinner_ = nullptr;
    int rows_ = 1;
    bool expiryDue_ = false;
    ListenerHandle trafficStart_;
    ListenerHandle trafficEnd_;
    ListenerHandle updated_;
};
