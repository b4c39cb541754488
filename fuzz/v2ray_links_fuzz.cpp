// One share-link line through the parser of its scheme, and the entry through the conversion. The
// first byte picks the scheme when the line names none of ours, so every parser sees every input.
// WARP lines are read as downloaded content: they are refused without a registration.
#include <nlohmann/json.hpp>

#include <cstdint>

#include "core/outbound/singbox_outbound_options.h"
#include "fuzz_check.h"
#include "import/clash_to_singbox.h"
#include "import/v2ray_txt_utils.h"
#include "import_check.h"

namespace {

const char* const kFuzzSchemes[] = {"socks",     "ss",    "ssr",         "trojan-go",  "hysteria", "hy",
                                    "hysteria2", "hy2",   "wg",          "wireguard",  "tuic",     "ssh",
                                    "anytls",    "naive", "naive+https", "naive+quic", "warp"};

// A parser may raise (a host that does not percent-decode); the list reader records that as an
// exception entry, and so does this. Waiting on a task that raised would never return.
QCoro::Task<bool> v2rayFuzzParse(V2RayTxtUtils::Parser parser, V2RayLink link,
                                 ClashYamlOubboundOptions& entry, TransExceptionAndUnsupport& problems)
{
    const QString item = link.item;
    try {
        QCoro::Task<bool> parsing = parser(std::move(link), entry, problems);
        co_return co_await std::move(parsing);
    } catch (const std::exception& e) {
        problems.addException(item, QString::fromUtf8(e.what()));
    }
    co_return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    importFuzzEnsureApplication();
    QString line = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    qsizetype marker = line.indexOf(QLatin1String("://"));
    if (marker <= 0 || !V2RayTxtUtils::parserFor(line.left(marker))) {
        const char* scheme = kFuzzSchemes[data[0] % (sizeof(kFuzzSchemes) / sizeof(kFuzzSchemes[0]))];
        line = QString::fromLatin1(scheme) + QStringLiteral("://") + line;
        marker = line.indexOf(QLatin1String("://"));
    }

    V2RayLink link;
    link.item = line;
    link.scheme = line.left(marker);
    link.rest = line.mid(marker + 3).trimmed();
    link.uri = UriUtils::parseUrlFixIPV6(line);
    link.userEntered = false;
    const V2RayTxtUtils::Parser parser = V2RayTxtUtils::parserFor(link.scheme);
    FUZZ_CHECK(parser != nullptr);

    ClashYamlOubboundOptions entry;
    TransExceptionAndUnsupport problems;
    const bool accepted = QCoro::waitFor(v2rayFuzzParse(parser, link, entry, problems));
    const qsizetype recorded = problems.unsupports.size() + problems.exceptions.size();
    FUZZ_CHECK(accepted ? recorded == 0 : recorded == 1);
    for (const TransUnsupport& u : problems.unsupports)
        FUZZ_CHECK(u.item == line && !u.reason.isEmpty());
    for (const TransException& e : problems.exceptions)
        FUZZ_CHECK(e.item == line && !e.message.isEmpty());
    if (!accepted)
        return 0;
    FUZZ_CHECK(!entry.type.isEmpty());
    FUZZ_CHECK(link.scheme != QLatin1String("warp"));

    entry.name = entry.name.trimmed();
    if (entry.name.isEmpty())
        entry.name = QStringLiteral("no name:0");
    SingboxOutboundOptions outbound;
    if (!ClashToSingbox::convert(entry, outbound)) {
        const Json json = outbound.toJson();
        FUZZ_CHECK(json.is_object());
        SingboxOutboundOptions again;
        again.fromJson(json);
        FUZZ_CHECK(again.toJson() == json);
    }
    return 0;
}
