// A whole share-link list from outside: base64 detection, framing, line preparation and every parser.
#include <QString>
#include <cstdint>

#include "v2ray_link_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    importFuzzEnsureApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    ServerConfigGroupItem profile;
    profile.groupid = QStringLiteral("fuzz");
    TransExceptionAndUnsupport problems;
    const ReturnResult<bool> answer = QCoro::waitFor(V2RayTxtUtils::tryConvert(text, profile, problems));
    v2rayFuzzCheckAnswer(answer, profile, problems, 0);
    return 0;
}
