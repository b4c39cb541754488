#pragma once

#include <QString>
#include <QtGlobal>

class ProxyConfig;

// The profile store's size rule in the pieces an import counts with before anything is stored.
class StoreSizeRule {
public:
    // The bytes a save writes for one server of a group, its separator included.
    static qint64 serverBytes(const ProxyConfig& server);
    // The same for a server whose own text (`ProxyConfig::storeTextSize`) at `serverIndent` takes
    // `textBytes`.
    static qint64 serverBytesOfText(qsizetype textBytes);
    static int serverIndent();
    // The refusal for a store of `servers` servers and `bytes` bytes.
    static QString refusal(qint64 servers, qint64 bytes);
};
