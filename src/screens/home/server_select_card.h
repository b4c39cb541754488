#pragma once

#include <qcoro/qcorotask.h>
#include <QWidget>
#include <functional>

#include "core/controller/clash_api.h"
#include "stores/proxy_config.h"

class LatencyLabel;
class QLabel;
class Translations;

// The bar under the connect control that names the current selection and its latency, re-tests that
// latency, and opens the server selection when tapped.
class ServerSelectCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 60;

    // What one build shows: the name, the latency text and the server a re-test measures (both empty
    // when there is none).
    struct Shown {
        QString name;
        QString latency;
        QString targetTag;
        QString targetGroupId;
        // False while a sing-box profile of the developer options runs instead of the built one.
        bool tappable = true;
    };
    static Shown describe(const ProxyConfig& currentServer, const CurrentServerForUrltest& currentUrltest,
                          const QString& originProfile, const Translations& texts);

    explicit ServerSelectCard(QWidget* parent = nullptr);

    // Writes only what changed; the home screen calls it on every redraw.
    void setSelection(ProxyConfigPtr currentServer, const CurrentServerForUrltest& currentUrltest);
    std::function<void()> onTap;

    const Shown& shown() const { return shown_; }
    // Asks for a running, current core, then re-tests the shown server. Tests await it.
    QCoro::Task<> retest();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyWidths();

    ProxyConfigPtr currentServer_;
    CurrentServerForUrltest currentUrltest_;
    Shown shown_;
    // The failed test's line, whole; the label shows as much as fits.
    QString failure_;
    // The same with only the core's last clause ("connection refused"), for a card too narrow for all.
    QString failureBrief_;
    QLabel* name_;
    QLabel* reason_;
    LatencyLabel* latency_;
    QWidget* arrow_;
};
