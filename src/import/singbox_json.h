#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "foundation/return_result.h"
#include "import/profile_importer.h"
#include "import/tag_gen.h"

// A complete configuration of the proxy core as a profile: its outbounds become the servers (each
// outbound object kept as written apart from its tag), and, when the profile's routing rules are kept,
// its remote rule sets and the rules sending them to a direct or block outbound become diversion groups.
class SingboxJsonUtils {
public:
    // A key naming a file on this machine (certificates, keys, ECH configurations, caches), which the
    // importer drops at any depth: the user sets such files in the server editor.
    static bool isLocalFileKey(const std::string& key);
    // Decodes the text and answers `tryJsonConvert` of it; a text that is not JSON is not this format.
    static ReturnResult<bool> tryConvert(const QString& content, ProfileImportContext context);
    // Changes `value` in place: the servers keep its outbound objects.
    static ReturnResult<bool> tryJsonConvert(Json& value, ProfileImportContext context);
    // The servers of an "outbounds" array appended to the profile, their tags from `tags`, the tags of
    // its direct and block outbounds noted; no filter and no routing. A list that brings outbounds line
    // by line keeps one `tags` for all of them, so no line goes over the servers before it.
    static void appendOutbounds(Json& outbounds, ProfileImportContext& context, TagGen& tags,
                                QSet<QString>& directTags, QSet<QString>& blockTags);
};

// The importer seam of the format; large contents are converted on a worker thread.
class SingboxJsonImporter : public ProfileImporter {
public:
    SubscriptionLinkType type() const override { return SubscriptionLinkType::singbox; }
    QCoro::Task<ReturnResult<bool>> tryConvert(QString content, ProfileImportContext context) override;
    bool takesJson() const override { return true; }
    QCoro::Task<ReturnResult<bool>> tryConvertJson(Json& value, ProfileImportContext context) override;
};
