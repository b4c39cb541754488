// The Clash YAML importer over a profile from outside: the short-reply and marker checks, the parse, the
// proxies, and the groups and rules. Provider downloads are not followed here: nothing leaves the
// machine. Unusable entries are problem records, never a crash.
#include <QString>
#include <cstdint>

#include "foundation/emoji_utils.h"
#include "import/clash_yaml_import_steps.h"
#include "import_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // The emoji codes the document is read with are those of the whole text.
    FUZZ_CHECK(ClashYamlImportSteps::unemojifiedUtf8(text) == EmojiUtils::unemojify(text).toUtf8());

    ServerConfigGroupItem profile = importFuzzProfile();
    ServerDiversionGroupItem diversion;
    diversion.groupid = QStringLiteral("fuzz");
    TransExceptionAndUnsupport problems;

    const ClashYamlDocument document = ClashYamlImportSteps::read(text, profile, problems);
    if (document.answer) {
        FUZZ_CHECK(document.answer->error && !document.answer->error->message.isEmpty());
        // A content that is not this format changes nothing.
        if (!document.answer->formatMatched)
            FUZZ_CHECK(profile.servers.size() == 1 && problems.unsupports.isEmpty() &&
                       problems.exceptions.isEmpty());
    } else {
        const ReturnResult<bool> answer = ClashYamlImportSteps::finish(document, profile, &diversion, false);
        FUZZ_CHECK(answer.formatMatched);
        FUZZ_CHECK(answer.error || !profile.servers.isEmpty());
    }
    for (const TransUnsupport& entry : problems.unsupports)
        FUZZ_CHECK(!entry.reason.isEmpty());
    for (const TransException& entry : problems.exceptions)
        FUZZ_CHECK(!entry.message.isEmpty());
    importFuzzCheckProfile(profile);
    for (const DiversionRulesGroupPtr& group : diversion.groups) {
        FUZZ_CHECK(group->groupid == QLatin1String("fuzz"));
        FUZZ_CHECK(!group->type.isEmpty() && group->type != QLatin1String("url-test"));
        FUZZ_CHECK(!group->domain_suffix.isEmpty() || !group->domain.isEmpty() ||
                   !group->domain_keyword.isEmpty() || !group->ip_cidr.isEmpty());
        FUZZ_CHECK(group->domain_suffix.size() <= ClashYamlUtils::kMaxRuleValues);
        FUZZ_CHECK(group->domain.size() <= ClashYamlUtils::kMaxRuleValues);
        FUZZ_CHECK(group->domain_keyword.size() <= ClashYamlUtils::kMaxRuleValues);
        FUZZ_CHECK(group->ip_cidr.size() <= 2 * ClashYamlUtils::kMaxRuleValues);
    }
    return 0;
}
