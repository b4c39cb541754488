// Importing WireGuard client configurations. The section parser never fails; the import adds a server
// per peer or none at all with an error, and only a text with both sections counts as the format.
#include <nlohmann/json.hpp>

#include <QSet>
#include <cstdint>

#include "core/outbound/singbox_outbound_options.h"
#include "fuzz_check.h"
#include "import/wireguard_conf_utils.h"
#include "stores/proxy_config.h"
#include "stores/server_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString content = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const ConfParser::Sections sections = ConfParser::parse(content);
    for (auto it = sections.cbegin(); it != sections.cend(); ++it)
        FUZZ_CHECK(!it.key().isEmpty());

    ServerConfigGroupItem group;
    TransExceptionAndUnsupport problems;
    const ReturnResult<bool> result = WireguardConfUtils::tryConvert(content, group, problems);
    const bool bothSections =
        sections.contains(QStringLiteral("Interface")) && sections.contains(QStringLiteral("Peer"));
    FUZZ_CHECK(result.formatMatched == bothSections);
    FUZZ_CHECK(result.error ? group.servers.isEmpty() : !group.servers.isEmpty());
    if (!result.error) {
        QSet<QString> tags;
        for (const ProxyConfigPtr& server : group.servers) {
            FUZZ_CHECK(!tags.contains(server->tag()));
            tags.insert(server->tag());
            FUZZ_CHECK(server->type() == QStringLiteral("wireguard"));
            SingboxOutboundOptions again;
            again.fromJson(*server->raw());
            FUZZ_CHECK(again.wireguard && !again.wireguard->privateKey.isEmpty());
        }
    }
    return 0;
}
