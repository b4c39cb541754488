#pragma once

#include <QString>
#include <QtGlobal>

#include "stores/proxy_config.h"

// The servers one import makes, counted against the profile store's cap as they are made, so a body
// whose servers could never be stored is refused while it is read rather than converted whole. A
// server counts what a save writes for it: a profile refused here is over the cap on its own; one within
// it is measured again with the rest of the store when it is stored.
class ImportSizeBudget {
public:
    ImportSizeBudget();

    // Counts `server`; false once the servers counted pass the cap.
    bool take(const ProxyConfig& server);
    // The same for a server whose written size was measured already (on the thread that made it).
    bool takeBytes(qint64 bytes);
    bool passed() const { return bytes_ > cap_; }
    // The size rule's refusal for the servers counted so far.
    QString refusal() const;

private:
    qint64 cap_ = 0;
    qint64 bytes_ = 0;
    qint64 servers_ = 0;
};
