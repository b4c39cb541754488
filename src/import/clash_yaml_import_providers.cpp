// The provider downloads of a Clash YAML import. Kept apart from the rest of the importer because it
// reaches the core's local ports, which the fuzz builds leave out.
#include "foundation/yaml_tree.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QUuid>

#include "core/vpn_service.h"
#include "foundation/conversions.h"
#include "foundation/file_utils.h"
#include "foundation/http_utils.h"
#include "foundation/path_utils.h"
#include "foundation/type_error.h"
#include "foundation/uri.h"
#include "import/auto_conf.h"
#include "import/clash_yaml_import.h"
#include "import/profile_download.h"
#include "import/yaml_field_reader.h"

namespace {

// One download in progress, from its map entry to its problem record. It either has a `url` to
// fetch or, when the address was refused, a `lastError` set from the start and an empty `url`.
struct ClashProvider {
    QString name;
    // The address as logs and problem records may show it: the host only, since the rest carries
    // access tokens.
    QString host;
    QUrl url;
    // The temporary file the body is written to; set only for providers that are really
    // downloaded, and kept the same for every port tried.
    QString file;
    // Used twice: first as the refusal of an address, which rules out any download, later as the
    // failure from the latest port tried.
    std::optional<ReturnResultError> lastError;
};

void clashProviderProblem(TransExceptionAndUnsupport& problems, const ClashProvider& provider,
                          const QString& reason)
{
    // The host is empty when the address did not parse or names none. The map key stands in then,
    // never the address itself, so no token can slip into the record.
    const QString label = provider.host.isEmpty() ? provider.name : provider.host;
    problems.addUnsupport(provider.name, QStringLiteral("provider ") + label + QStringLiteral(": ") + reason,
                          provider.name);
}

// A missing page stays missing through every port; only other failures are worth another route.
bool clashProviderNotFound(const ReturnResultError& error)
{
    // Compares the whole message, so this depends on the download code's exact wording. If that
    // text changed, a 404 would be retried through each port.
    return error.message == QLatin1String("http statusCode: 404");
}

// The providers that name an address, in map order. Throws `TypeError` for an address that is no text.
QList<ClashProvider> clashProvidersOf(const YamlNode& providers)
{
    QList<ClashProvider> out;
    for (const YamlEntry& entry : providers.entries()) {
        if (!entry.second.isDefined() || !entry.second.isMap())
            continue;
        const YamlFieldReader fields(entry.second);
        std::optional<QString> address;
        YamlFieldReader::nested("proxy-providers", [&] { address = fields.text("url"); });
        // An entry without an address has nothing to download and is passed over without a record.
        if (!address || address->isEmpty())
            continue;
        ClashProvider provider;
        provider.name = ConvertUtils::textForm(entry.first);
        const std::optional<Uri> uri = Uri::parse(*address);
        if (uri)
            provider.host = uri->host();
        // A refused address stays in the list with its error, which lets the caller report it;
        // dropping it here would lose the record.
        if (!uri || (uri->scheme() != QLatin1String("http") && uri->scheme() != QLatin1String("https")) ||
            uri->host().isEmpty())
            provider.lastError =
                ReturnResultError{QStringLiteral("only http and https addresses are downloaded")};
        else
            provider.url = QUrl(*address);
        out.append(std::move(provider));
    }
    return out;
}

// Reads one downloaded provider file; the error is the reason the provider gave nothing.
ReturnResult<QString> clashProviderText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ReturnResult<QString>::failure(FileUtils::ioErrorText(QStringLiteral("read"), file));
    const std::optional<QString> text = FileUtils::decodeUtf8Strict(file.readAll());
    if (!text)
        return ReturnResult<QString>::failure(QStringLiteral("the content is not UTF-8 text"));
    if (text->isEmpty())
        return ReturnResult<QString>::failure(QStringLiteral("the content is empty"));
    return ReturnResult<QString>::success(*text);
}

// Imports one provider's content into the profile; what it imported stays even when it then fails.
QCoro::Task<std::optional<ReturnResultError>> clashImportProvider(QString text,
                                                                  ServerConfigGroupItem& profile,
                                                                  ServerDiversionGroupItem* diversion,
                                                                  TransExceptionAndUnsupport& problems)
{
    // A plain text search picks the reader before anything is parsed: a body with "proxies:" goes
    // to the YAML reader, one with neither word is taken for share links.
    if (text.contains(QLatin1String("proxies")) || text.contains(QLatin1String("proxy-providers"))) {
        // The final `true` marks the content as nested, so its own providers are not followed.
        // Downloads thus stay one level deep, and two providers that name each other cannot loop.
        const ReturnResult<bool> answer =
            co_await ClashYamlUtils::tryConvert(text, profile, diversion, problems, true);
        co_return answer.error;
    }
    // Share-link lists go to their own importer, when the program has one.
    const std::shared_ptr<ProfileImporter> links = AutoConfUtils::importer(SubscriptionLinkType::v2ray);
    if (!links)
        co_return ReturnResultError{QStringLiteral("share-link lists are not supported")};
    // Rule sets the link importer may put here end with this call; a provider adds to the profile
    // and the problem records only.
    QList<ServerDiversionGroupRuleSetItem> ruleSets;
    const ProfileImportContext context{profile, ruleSets, nullptr, problems};
    const ReturnResult<bool> answer = co_await links->tryConvert(text, context);
    co_return answer.error;
}

}  // namespace

// Works in rounds, one per port: all pending providers are requested together, the bodies that
// arrived are imported one after another, and only failed downloads go on to the next port.
QCoro::Task<std::optional<ReturnResultError>> ClashYamlUtils::_convertProxyProviders(
    YamlNode providers, ServerConfigGroupItem& profile, ServerDiversionGroupItem* diversion,
    TransExceptionAndUnsupport& problems)
{
    QList<ClashProvider> candidates;
    std::optional<ReturnResultError> refused;
    try {
        candidates = clashProvidersOf(providers);
    } catch (const TypeError& e) {
        refused = ReturnResultError{e.text()};
    }
    if (refused)
        co_return refused;

    QList<ClashProvider> pending;
    for (ClashProvider& provider : candidates) {
        if (provider.lastError) {
            clashProviderProblem(problems, provider, provider.lastError->message);
            continue;
        }
        pending.append(std::move(provider));
    }
    // Leaves before the cache directory is created or any port is asked for.
    if (pending.isEmpty())
        co_return std::nullopt;

    FileUtils::createDir(PathUtils::cacheDir());
    QStringList files;
    for (ClashProvider& provider : pending) {
        // A random name keeps imports that share the cache directory from overwriting each other,
        // and keeps text from the profile out of the path.
        provider.file =
            QDir(PathUtils::cacheDir()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        // Kept apart from `pending`, which shrinks with each round, because the cleanup at the end
        // needs every path.
        files.append(provider.file);
    }

    const QList<std::optional<int>> ports = co_await VPNService::getPortsBySetting(profile.proxyStrategy);
    const QString userAgent = ProfileDownload::userAgentFor(profile);
    for (const std::optional<int>& port : ports) {
        if (pending.isEmpty())
            break;
        QList<std::pair<QUrl, QString>> uris;
        for (const ClashProvider& provider : pending)
            uris.append({provider.url, provider.file});
        const QList<ReturnResult<HttpHeaders>> results = co_await HttpUtils::httpDownloadList(
            uris, port, userAgent, profile.xhwid, ProfileDownload::kMaxBodyBytes);

        QList<ClashProvider> retry;
        // Results are matched to providers by position, so `uris` must keep the order of
        // `pending`. A provider beyond the end of a shorter answer counts as failed and is
        // retried.
        for (qsizetype i = 0; i < pending.size(); ++i) {
            ClashProvider& provider = pending[i];
            const ReturnResult<HttpHeaders> result =
                i < results.size() ? results[i]
                                   : ReturnResult<HttpHeaders>::failure(QStringLiteral("no answer"));
            if (result.error) {
                // With providers A, B and C, where A arrives, B answers 404 and C times out, B is
                // recorded at once and only C enters the next round.
                if (clashProviderNotFound(*result.error))
                    clashProviderProblem(problems, provider, result.error->message);
                else {
                    provider.lastError = result.error;
                    retry.append(provider);
                }
                continue;
            }
            // From here on a failure is final: the body did arrive, so an unreadable or empty one
            // is recorded and not requested again.
            const ReturnResult<QString> text = clashProviderText(provider.file);
            if (text.error) {
                clashProviderProblem(problems, provider, text.error->message);
                continue;
            }
            // Awaited one at a time, since each import appends to the same profile and problem
            // list.
            const std::optional<ReturnResultError> failed =
                co_await clashImportProvider(*text.data, profile, diversion, problems);
            if (failed)
                clashProviderProblem(problems, provider, failed->message);
        }
        // Replaced only after the loop, which still indexes into the old list.
        pending = retry;
    }
    // What remains failed through every port and is reported with its latest error. With an empty
    // port list no round ran, so no error is set and the fallback text is used.
    for (const ClashProvider& provider : pending)
        clashProviderProblem(
            problems, provider,
            provider.lastError ? provider.lastError->message : QStringLiteral("no route to try"));
    // Runs once no round can need the files any more; the earlier returns come before any path is
    // chosen.
    for (const QString& file : files)
        FileUtils::deletePath(file);
    co_return std::nullopt;
}
