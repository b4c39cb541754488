#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include "screens/routing/routing_routes.h"
#include "stores/builtin_dns_servers.h"
#include "ui/lasy_rendering_state.h"

class DnsServerListView;
class PageHeader;
class QToolButton;
class CircularProgressIndicator;

// Picks DNS servers from the user's own ones and the built-in table, showing for each the query
// latency taken directly and through the current server. The screen changes no list of the opener's:
// every checkbox change goes to the opener's callback. It edits only the user's own servers (and, when
// one is removed, the four server lists), and saves the settings when it closes.
class DnsSettingsScreen : public LasyRenderingState {
    Q_OBJECT
public:
    explicit DnsSettingsScreen(DnsSettingsArgs args);

    DnsServerListView* listView() const { return list_; }
    const QSet<QString>& selected() const { return selected_; }

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    void buildData();
    bool rowDisabled(const QString& url) const;
    void partTapped(int row, int part);
    void toggle(const QString& url);
    void onTapDelete(const QString& url);
    void retest(const QString& url);
    static QCoro::Task<void> checkLatency(QPointer<DnsSettingsScreen> self);
    static QCoro::Task<void> onTapMore(QPointer<DnsSettingsScreen> self);
    static QCoro::Task<void> onTapAdd(QPointer<DnsSettingsScreen> self);
    static QCoro::Task<void> confirmRetest(QPointer<DnsSettingsScreen> self, QString url, QString error);

    DnsSettingsArgs args_;
    QSet<QString> selected_;
    QSet<QString> disabled_;
    QList<DnsServerEntry> rows_;
    QTimer redraw_;

    PageHeader* header_ = nullptr;
    QToolButton* testButton_ = nullptr;
    CircularProgressIndicator* spinner_ = nullptr;
    QToolButton* moreButton_ = nullptr;
    DnsServerListView* list_ = nullptr;
};
