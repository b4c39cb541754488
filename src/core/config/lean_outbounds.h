#pragma once

#include <QByteArray>
#include <QList>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/json_utils.h"
#include "stores/proxy_config.h"

// A configuration of many servers is mostly their stored outbounds, unchanged but for a few top-level
// keys. The build therefore carries each server as its compact text beside a small map of the keys the
// section builders read or set, and prints the document with those outbounds taken from their texts:
// no server's outbound is parsed whole, copied or printed from a map.
namespace LeanOutbounds {

// What one server's outbound becomes in the build.
struct Lean {
    // The keys the builders read, with their values, in the order of the text.
    Json map;
    // The outbound as `SingboxConfigBuilder::buildOutbound` would make it, as compact text.
    QByteArray text;
};

// None where `SingboxConfigBuilder::buildOutbound` gives none. Mends a drifted tag in the record as that
// does. `withTls`: the TLS settings of this build change server maps, so their "tls" and "transport"
// are read too.
std::optional<Lean> take(ProxyConfig& server, bool withTls);
// The same; `mendTag` false reads the record as it stands.
std::optional<Lean> take(ProxyConfig& server, bool withTls, bool mendTag);

// `take` for every server in turn, the servers read on the pool's threads as well.
std::vector<std::optional<Lean>> takeAll(const QList<ProxyConfigPtr>& servers, bool withTls);

// Whether the settings of this build make the outbounds section look into the servers' TLS maps.
bool needsTls();

// `text` with every key of `map` whose value the builders changed (or added) set in it: the outbound the
// whole map would have given, key order included.
QByteArray finished(QByteArray text, const Json& map);

// `finished` for the servers of one build in turn: the builders give many of them the same value under
// a key (the domain resolver, a detour), which is printed once and reused while it stays the same.
class Finisher {
public:
    QByteArray finished(QByteArray text, const Json& map);
    // The same, written over `into`, whose room is kept for the next server.
    void finish(QByteArray& into, const QByteArray& text, const Json& map);

private:
    struct Printed {
        std::string key;
        Json value;
        QByteArray text;
    };
    const QByteArray& encoded(const std::string& key, const Json& value);
    std::vector<Printed> last_;
};

// The first `texts.size()` entries of `outbounds` are the lean servers' maps after the builders: each
// text becomes its finished outbound as `print` places it in the list (indented, as
// `JsonUtils::dump(document, 2)` indents a list entry), and each map becomes the placeholder `print`
// looks for. The servers are finished on the pool's threads as well.
void finishAll(QList<QByteArray>& texts, Json& outbounds);

// `document` as `JsonUtils::dump(document, 2)` prints it, where the first `entries.size()` entries of its
// "outbounds" list are placeholders whose printed outbounds are `entries` (from `finishAll`), in order.
QByteArray print(const Json& document, const QList<QByteArray>& entries);

}  // namespace LeanOutbounds
