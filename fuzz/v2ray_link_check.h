#pragma once

// Share-link lists from outside: whatever the lines hold, every line that gives no server leaves a
// problem entry or is a comment, the servers keep unique tags, and an answer without servers says so.
#include <qcoro/qcorotask.h>
#include <QString>

#include "import/v2ray_txt_utils.h"
#include "import_check.h"

inline void v2rayFuzzCheckAnswer(const ReturnResult<bool>& answer, const ServerConfigGroupItem& profile,
                                 const TransExceptionAndUnsupport& problems, qsizetype before)
{
    // An answer without error has servers; one with error has none, unless no line was tried at all.
    if (!answer.error)
        FUZZ_CHECK(!profile.servers.isEmpty());
    else if (answer.error->message != QLatin1String("v2ray unsupport format: [://] was not found"))
        FUZZ_CHECK(profile.servers.isEmpty());
    for (const TransUnsupport& entry : problems.unsupports)
        FUZZ_CHECK(!entry.reason.isEmpty() && !entry.item.isEmpty());
    for (const TransException& entry : problems.exceptions)
        FUZZ_CHECK(!entry.item.isEmpty());
    for (qsizetype i = before; i < profile.servers.size(); ++i)
        FUZZ_CHECK(profile.servers[i]->groupid() == profile.groupid);
    importFuzzCheckProfile(profile);
}

// One line of a scheme, the way the list hands it to the parser, then converted and stored.
inline int v2rayFuzzOneLink(const char* scheme, const uint8_t* data, size_t size)
{
    importFuzzEnsureApplication();
    const QString line = QString::fromLatin1(scheme) + QStringLiteral("://") +
                         QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    ServerConfigGroupItem profile;
    profile.groupid = QStringLiteral("fuzz");
    auto existing = std::make_shared<ProxyConfig>();
    existing->fromJson(Json{{"type", "socks"}, {"tag", "a"}, {"server", "192.0.2.1"}, {"server_port", 1}});
    profile.servers.append(existing);
    TransExceptionAndUnsupport problems;
    const ReturnResult<bool> answer =
        QCoro::waitFor(V2RayTxtUtils::_convertProxy(V2RayTxtUtils::prepareLines({line}), profile, problems));
    v2rayFuzzCheckAnswer(answer, profile, problems, 1);
    // One link gives one server or one problem entry, never nothing and never more.
    FUZZ_CHECK(profile.servers.size() <= 2);
    if (profile.servers.size() == 1)
        FUZZ_CHECK(!problems.unsupports.isEmpty() || !problems.exceptions.isEmpty());
    return 0;
}
