/*
 * Adapts two text formats to the import entry by handing the text to their converters, which write
 * into the profile and the problem list carried by the context. Conversion from text goes through
 * `ProfileImportWork::run`, while an already parsed JSON value is converted directly. The
 * WireGuard side goes on to read share links found in the same text, and the two outcomes are
 * merged into one answer.
 */
#include "import/text_format_importers.h"

#include <nlohmann/json.hpp>

#include "import/ss_json_utils.h"
#include "import/v2ray_txt_utils.h"
#include "import/wireguard_conf_utils.h"

QCoro::Task<ReturnResult<bool>> SSJsonImporter::tryConvert(QString content, ProfileImportContext context)
{
    // Named before the await: GCC 12 destroys a temporary of an awaited expression twice.
    const auto work = [&] { return SSJsonUtils::tryConvert(content, context.profile, context.problems); };
    ReturnResult<bool> answer = co_await ProfileImportWork::run(content.size(), work);
    co_return answer;
}

// `value` is held by reference, so it must outlive the returned task.
QCoro::Task<ReturnResult<bool>> SSJsonImporter::tryConvertJson(Json& value, ProfileImportContext context)
{
    std::optional<ReturnResultError> error =
        SSJsonUtils::tryConvertJson(value, context.profile, context.problems);
    ReturnResult<bool> answer;
    if (error)
        answer.error = std::move(error);
    else
        answer.data = true;
    co_return answer;
}

QCoro::Task<ReturnResult<bool>> WireguardConfImporter::tryConvert(QString content,
                                                                  ProfileImportContext context)
{
    // Capturing by reference works because `content` and `context` are by-value parameters, kept
    // in the coroutine frame across the await.
    const auto work = [&] {
        return WireguardConfUtils::tryConvert(content, context.profile, context.problems, context.sourceName);
    };
    ReturnResult<bool> answer = co_await ProfileImportWork::run(content.size(), work);
    if (!answer.formatMatched)
        co_return answer;
    // Share links pasted after the configuration are servers too.
    QStringList links;
    for (const QString& line : content.split(u'\n'))
        if (V2RayTxtUtils::startsWithScheme(line))
            links.append(line.trimmed());
    if (links.isEmpty())
        co_return answer;
    QCoro::Task<ReturnResult<bool>> more = V2RayTxtUtils::_convertProxy(
        V2RayTxtUtils::prepareLines(links), context.profile, context.problems, context.userEntered);
    const ReturnResult<bool> listed = co_await std::move(more);
    // One good part is enough: links that convert clear the configuration's error. If the links
    // fail, the configuration's own answer stands unchanged.
    if (answer.error && !listed.error) {
        answer.error.reset();
        answer.data = true;
    }
    co_return answer;
}
