#include "import/text_format_importers.h"

#include <nlohmann/json.hpp>

#include "import/ss_json_utils.h"
#include "import/wireguard_conf_utils.h"

QCoro::Task<ReturnResult<bool>> SSJsonImporter::tryConvert(QString content, ProfileImportContext context)
{
    // Named before the await: GCC 12 destroys a temporary of an awaited expression twice.
    const auto work = [&] { return SSJsonUtils::tryConvert(content, context.profile, context.problems); };
    ReturnResult<bool> answer = co_await ProfileImportWork::run(content.size(), work);
    co_return answer;
}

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
    const auto work = [&] {
        return WireguardConfUtils::tryConvert(content, context.profile, context.problems);
    };
    ReturnResult<bool> answer = co_await ProfileImportWork::run(content.size(), work);
    co_return answer;
}
