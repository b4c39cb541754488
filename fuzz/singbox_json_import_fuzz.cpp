// The core-JSON importer over a configuration from outside: its outbounds become servers and its rule
// sets and routing rules diversion groups. Unusable entries are problem entries, never a crash.
#include <QString>
#include <cstdint>

#include "import/singbox_json.h"
#include "import_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    ServerConfigGroupItem profile;
    profile.groupid = QStringLiteral("fuzz");
    // A server already in the profile: the new ones must not take its tag.
    auto existing = std::make_shared<ProxyConfig>();
    existing->fromJson(Json{{"type", "socks"}, {"tag", "a"}, {"server", "192.0.2.1"}, {"server_port", 1}});
    profile.servers.append(existing);
    QList<ServerDiversionGroupRuleSetItem> ruleSets;
    ServerDiversionGroupItem diversion;
    TransExceptionAndUnsupport problems;
    ProfileImportContext context{profile, ruleSets, &diversion, problems};

    const ReturnResult<bool> result = SingboxJsonUtils::tryConvert(text, context);
    if (!result.formatMatched) {
        FUZZ_CHECK(profile.servers.size() == 1);
        FUZZ_CHECK(ruleSets.isEmpty() && diversion.groups.isEmpty());
    }
    if (result.error)
        FUZZ_CHECK(!result.error->message.isEmpty());
    for (const TransUnsupport& entry : problems.unsupports)
        FUZZ_CHECK(entry.reason.startsWith(QLatin1String("unsupport type [")));
    importFuzzCheckProfile(profile);
    importFuzzCheckRouting(ruleSets, diversion);
    return 0;
}
