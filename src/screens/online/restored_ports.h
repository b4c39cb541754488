#pragma once

#include <QList>
#include <QStringList>

class Translations;

// The eight local ports the settings give the core and the program's own servers, around a restore:
// restored settings may bring ports that another program on this machine already holds, or that two
// of the eight now share, and the user must hear of it before the next connect fails on it.
class RestoredPorts {
public:
    // The ports as the settings are now, in the order of the ports page.
    static QList<int> current();
    // Each port that differs from `before` and cannot be listened on, as "<port> (<row title>)".
    static QStringList busy(const QList<int>& before, const Translations& texts);
    // Whether nothing on this machine listens on `port` yet.
    static bool isFree(int port);
};
