// Importing a Shadowsocks JSON server list (or its base64 form) into a profile. Whatever the content,
// the import answers: an error exactly when the format did not match or nothing was usable, and every
// server it adds is an outbound the server editor can read back.
#include <nlohmann/json.hpp>

#include <cstdint>

#include "core/outbound/singbox_outbound_options.h"
#include "fuzz_check.h"
#include "import/ss_json_utils.h"
#include "stores/proxy_config.h"
#include "stores/server_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString content = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    ServerConfigGroupItem group;
    group.groupid = QStringLiteral("fuzz");
    TransExceptionAndUnsupport problems;
    const ReturnResult<bool> result = SSJsonUtils::tryConvert(content, group, problems);

    FUZZ_CHECK(result.formatMatched == !result.error);
    FUZZ_CHECK(result.error.has_value() == group.servers.isEmpty());
    FUZZ_CHECK(!result.error || !result.error->message.isEmpty());
    QSet<QString> tags;
    for (const ProxyConfigPtr& server : group.servers) {
        FUZZ_CHECK(server->groupid() == QStringLiteral("fuzz"));
        FUZZ_CHECK(!tags.contains(server->tag()));
        tags.insert(server->tag());
        FUZZ_CHECK(server->raw());
        SingboxOutboundOptions again;
        again.fromJson(*server->raw());
        FUZZ_CHECK(again.isValid());
    }
    for (const TransUnsupport& u : problems.unsupports)
        FUZZ_CHECK(!u.reason.isEmpty());
    return 0;
}
