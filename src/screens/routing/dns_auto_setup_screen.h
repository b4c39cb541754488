#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QTimer>

#include "stores/builtin_dns_servers.h"
#include "ui/lasy_rendering_state.h"

class CircularProgressIndicator;
class DnsServerListView;
class PageHeader;
class QToolButton;

// Measures every known DNS server, directly and through the current server, then fills the four DNS
// server lists with the fastest servers that suit each. The test runs on when the screen is closed, and
// its end still fills the lists; only the closing alert needs the screen. The settings are saved when
// the screen closes.
class DnsAutoSetupScreen : public LasyRenderingState {
    Q_OBJECT
public:
    DnsAutoSetupScreen();

    DnsServerListView* listView() const { return list_; }

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    void partTapped(int row, int part);
    static QCoro::Task<void> checkLatency(QPointer<DnsAutoSetupScreen> self);
    static void finished(QPointer<DnsAutoSetupScreen> self);

    QList<DnsServerEntry> rows_;
    QTimer redraw_;

    PageHeader* header_ = nullptr;
    QToolButton* startButton_ = nullptr;
    CircularProgressIndicator* spinner_ = nullptr;
    DnsServerListView* list_ = nullptr;
};
