// The core-JSON importer over a configuration from outside: its outbounds become servers and its rule
// sets and routing rules diversion groups. Unusable entries are problem entries, never a crash.
#include <QString>
#include <cstdint>

#include "import/singbox_json.h"
#include "import_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    ServerConfigGroupItem profile = importFuzzProfile();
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
    // A server is left out for its type, for want of a peer, or for going through one left out.
    for (const TransUnsupport& entry : problems.unsupports)
        FUZZ_CHECK(entry.reason.startsWith(QLatin1String("unsupport type [")) ||
                   entry.reason == QLatin1String("a WireGuard server without a peer") ||
                   (entry.reason.startsWith(QLatin1String("it goes through \"")) &&
                    entry.reason.endsWith(QLatin1String("\", which is left out"))));
    importFuzzCheckProfile(profile);
    importFuzzCheckRouting(ruleSets, diversion);
    return 0;
}
