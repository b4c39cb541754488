#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "screens/home/home_card_texts.h"

// The outbound mode the mode card switches: `proxy_all` false is `rule`, true is `global`.
enum class Mode { rule, global };

// What the home screen hands each card: the live texts it shows and the callbacks of its taps and
// changes. A card is rebuilt whenever the layout, the theme or the language changes; everything that must
// outlive a rebuild lives here or in the stores, never in the card.
struct HomeWidgetCard0Options {
    std::function<void()> onTap;
};

struct HomeWidgetCard1Options {
    TextNotifier* valueNotifier = nullptr;
    std::function<void()> onTap;
    std::function<void()> onLongPress;  // may be empty
};

struct HomeWidgetCard2Options {
    TextNotifier* valueNotifier = nullptr;
    TextNotifier* valueNotifier2 = nullptr;
    std::function<void()> onTap;
};

struct HomeWidgetSwitchOptions {
    std::function<void(bool)> onChanged;
    std::function<void()> onTap;
};

struct HomeWidgetOutboundModeOptions {
    std::function<void(Mode)> onChanged;
};

struct HomeWidgetProfileSubTrafficOptions {
    // The group id of the profile to show; the home screen writes it on every redraw.
    std::shared_ptr<TextNotifier> groupIdNotifier = std::make_shared<TextNotifier>();
};

// Every card's record. The six information records are always there; a card whose record is absent is
// not built.
class HomeWidgetOptions {
public:
    HomeWidgetCard1Options runTimeInfo;
    HomeWidgetCard1Options memoryInfo;
    HomeWidgetCard1Options connectionsInfo;
    std::optional<HomeWidgetCard1Options> outletIpByCurrentSelectedInfo;
    HomeWidgetCard2Options trafficTotalInfo;
    HomeWidgetCard2Options trafficProxyInfo;
    HomeWidgetCard2Options trafficSpeedInfo;
    std::optional<HomeWidgetProfileSubTrafficOptions> profileSubTraffic;
    std::optional<HomeWidgetOutboundModeOptions> outboundMode;
    std::optional<HomeWidgetSwitchOptions> tun;
    std::optional<HomeWidgetSwitchOptions> systemProxy;
    std::optional<HomeWidgetCard0Options> myProfiles;
    std::optional<HomeWidgetCard0Options> addProfile;
    std::optional<HomeWidgetCard0Options> perapp;
    std::optional<HomeWidgetCard0Options> dns;
    std::optional<HomeWidgetCard0Options> diversion;
    std::optional<HomeWidgetCard0Options> diversionRules;
    std::optional<HomeWidgetCard0Options> netCheck;
    std::optional<HomeWidgetCard0Options> speedtest;
    std::optional<HomeWidgetCard0Options> myLink;
    std::optional<HomeWidgetCard0Options> appleTv;
    std::optional<HomeWidgetCard0Options> htmlBoard;
    std::optional<HomeWidgetCard0Options> netshare;
    std::optional<HomeWidgetCard0Options> statistics;
    std::optional<HomeWidgetCard0Options> backupAndSync;
};
