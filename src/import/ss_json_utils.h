#pragma once

// Shadowsocks server lists in JSON: a list of server objects, or its base64 form.

#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "foundation/json_utils.h"
#include "foundation/return_result.h"
#include "import/trans_exception_and_unsupport.h"

class ServerConfigGroupItem;

// One server object of the list.
class SSJsonData {
public:
    QString remarks;
    bool udp = false;
    QString server;
    // An integer, or a text holding a decimal integer; any other kind leaves 0.
    qint64 serverPort = 0;
    QString method;
    QString password;
    std::optional<QString> plugin;
    // Kept as read (an object): its keys are checked only for the plugin that uses them.
    std::shared_ptr<const Json> pluginOpts;

    // Null leaves every field at its default. Throws `TypeError` at a field of the wrong kind.
    void fromJson(const Json& mapOrNull);
    // The problem item's map: the fields above but the plugin options, in this order.
    Json toJson() const;
    // Without a host, a port and a method there is nothing to connect to.
    bool isUsable() const;
};

class SSJsonUtils {
public:
    // The content as JSON text or the base64 of it. `formatMatched` is true exactly when there is no
    // error; servers are appended to `group`, entries that cannot be used go to `problems`.
    static ReturnResult<bool> tryConvert(const QString& content, ServerConfigGroupItem& group,
                                         TransExceptionAndUnsupport& problems);
    // The same for a list that is already decoded.
    static std::optional<ReturnResultError> tryConvertJson(const Json& list, ServerConfigGroupItem& group,
                                                           TransExceptionAndUnsupport& problems);
};
