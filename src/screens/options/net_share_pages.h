#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QMetaType>
#include <QString>

#include "ui/page_context.h"

class GroupScreen;
struct NetInterfacesInfo;

// What the statistics records are opened with: the database and whether it is the core's own one
// (only that one has its old records deleted and may be cleaned up).
struct StatisticsRecordsScreenArgs {
    QString dbPath;
    bool isDefaultPath = false;
};

// The network-sharing page (the core's mixed ports on every interface, their credentials, the proxy
// cluster) and the statistics page (the core's connection statistics and their records). Both edit
// the live settings; the screen that opened them saves.
struct NetSharePages {
    static QCoro::Task<void> showNetShare(PageContext context);
    static GroupScreen* netShareScreen();
    static QCoro::Task<void> showStatistics(PageContext context);
    static GroupScreen* statisticsScreen();
    // Asks for a database file in the folder of `current`; answers the picked ".db" file, else `current`.
    static QCoro::Task<QString> onTapStatisticsPickDB(PageContext context, QString current);

    // The address other devices reach this one at: the first interface named "en…" or "wlan…", else
    // the first, else "".
    static QString shareAddress(const QList<NetInterfacesInfo>& interfaces);
};

Q_DECLARE_METATYPE(StatisticsRecordsScreenArgs)
