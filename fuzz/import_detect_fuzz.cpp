// The first steps of every import of a link or pasted text: the link forms, and the content step that
// decides the format (server replies, code-hosting pages, the core's JSON, the fallback order). Nothing
// here downloads.
#include <qcoro/qcorotask.h>
#include <QString>
#include <cstdint>

#include "import/auto_conf.h"
#include "import_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    importFuzzEnsureApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)).trimmed();

    const AutoConfLinkForm form = AutoConfUtils::linkForm(text);
    if (form.error)
        FUZZ_CHECK(!form.error->message.isEmpty());
    else if (form.type == SubscriptionLinkType::v2ray)
        FUZZ_CHECK(!form.content.isEmpty());

    ServerConfigGroupItem profile;
    profile.groupid = QStringLiteral("fuzz");
    QList<ServerDiversionGroupRuleSetItem> ruleSets;
    ServerDiversionGroupItem diversion;
    TransExceptionAndUnsupport problems;
    ProfileImportContext context{profile, ruleSets, &diversion, problems};
    const std::optional<ReturnResultError> answer =
        QCoro::waitFor(AutoConfUtils::_tryconvertFromContent(text, context));
    if (text.isEmpty())
        FUZZ_CHECK(answer && answer->message == QLatin1String("content is empty"));
    // Servers come from whichever format read the content, and that format is the profile's type.
    if (!profile.servers.isEmpty())
        FUZZ_CHECK(profile.type != SubscriptionLinkType::unknown);
    importFuzzCheckProfile(profile);
    importFuzzCheckRouting(ruleSets, diversion);
    return 0;
}
