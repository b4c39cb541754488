#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/return_result.h"
#include "stores/server_config.h"

class CircularProgressIndicator;
class GlyphIcon;
class QLabel;

// How the traffic row asks for fresh figures. `UiHooks::install` points both at the profile manager;
// until then nothing is ever reloading and a reload answers an error.
class TrafficReload {
public:
    using IsReloading = std::function<bool(const QString& groupId)>;
    using Reload = std::function<QCoro::Task<std::optional<ReturnResultError>>(QString groupId)>;

    static bool isReloading(const QString& groupId);
    static QCoro::Task<std::optional<ReturnResultError>> reload(QString groupId);

    static void setCallsForTest(IsReloading isReloading, Reload reload);
    static void resetForTest();

private:
    friend class UiHooks;
    static void install(IsReloading isReloading, Reload reload);
};

// A subscription's traffic on one line: "↑ up ↓ down / total" (red over quota), then a tappable group of
// a clock, the expiry date (red when 14 days or fewer are left) and the reload control (a spinner while
// the figures are being fetched, else a refresh icon). Tapping the group fetches the figures again.
class SubscriptionTrafficRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideFromWidth = 335;

    explicit SubscriptionTrafficRow(QString groupId, QWidget* parent = nullptr);

    // Without traffic the row is empty. `width` is what the row may use: narrow rows get a smaller font.
    // Writes only what changed.
    void setTraffic(const std::optional<SubscriptionTraffic>& traffic, int width);
    // Re-reads whether a reload is running.
    void renderReloadControl();

    QString groupId() const { return groupId_; }
    std::function<void(const QString& groupId)> onReloadStart;
    std::function<void(const QString& groupId, const std::optional<ReturnResultError>& result)> onReloadDone;

    // The traffic text ("↑ 1 GB ↓ 2 GB / 10 GB").
    static QString trafficText(const SubscriptionTraffic& traffic);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startReload();

    QString groupId_;
    QLabel* traffic_;
    QWidget* group_;
    GlyphIcon* clock_;
    QLabel* expiry_;
    CircularProgressIndicator* spinner_;
    GlyphIcon* refresh_;
    int fontSize_ = 0;
};
