#include <QFile>
#include <exception>

#include "foundation/error_reporter_utils.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "import/auto_conf.h"
#include "import/profile_download.h"

namespace {

using ImportAnswer = std::optional<ReturnResultError>;

constexpr qsizetype kAutoConfReportedEntries = 5;

bool autoConfIsWebLink(const QString& text)
{
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

// Shows the user what could not be used and logs only the reasons and messages: the entries themselves
// carry passwords and keys.
ImportAnswer autoConfReport(const ImportAnswer& error, TransExceptionAndUnsupport& problems,
                            const QString& address)
{
    if (problems.unsupports.size() > kAutoConfReportedEntries)
        problems.unsupports.resize(kAutoConfReportedEntries);
    if (problems.exceptions.size() > kAutoConfReportedEntries)
        problems.exceptions.resize(kAutoConfReportedEntries);

    const auto joined = [](const auto& entries, auto text) {
        QStringList texts;
        for (const auto& entry : entries)
            texts.append(text(entry));
        return texts.join('\n');
    };
    const QString start = error ? error->message + '\n' : QString();
    const QString message = start + joined(problems.unsupports, [](const auto& e) { return e.toString(); }) +
                            joined(problems.exceptions, [](const auto& e) { return e.toString(); });

    if (!problems.unsupports.isEmpty() || !problems.exceptions.isEmpty()) {
        const QString shownAddress = ProfileDownload::addressForLog(address);
        // The reasons, then the messages, pile up in one text that each section appends in full.
        QString accumulated = error ? TransLogText::masked(error->message) + QLatin1Char('\n') : QString();
        QString warning;
        const auto section = [&](const char* label, const QString& texts) {
            warning += QLatin1String(label) + shownAddress + QStringLiteral("]\n");
            accumulated += texts;
            warning += accumulated;
        };
        if (!problems.unsupports.isEmpty())
            section("unsupports:[", joined(problems.unsupports,
                                           [](const auto& e) { return TransLogText::masked(e.reason); }));
        if (!problems.exceptions.isEmpty())
            section("exceptions:[", joined(problems.exceptions,
                                           [](const auto& e) { return TransLogText::masked(e.message); }));
        Log::w(warning);
    }

    if (!error)
        return std::nullopt;
    Log::w(QStringLiteral("AutoConfUtils.tryConvert error\n ") + TransLogText::masked(error->message));
    // The line feed only separates the error from the entries; alone it would trail the text.
    if (problems.unsupports.isEmpty() && problems.exceptions.isEmpty())
        return error;
    return ReturnResultError{message};
}

}  // namespace

QCoro::Task<ImportAnswer> AutoConfUtils::tryConvert(QString text, bool isFile, ServerConfigGroupItem& profile,
                                                    QList<ServerDiversionGroupRuleSetItem>& ruleSetItems,
                                                    ServerDiversionGroupItem* diversion,
                                                    RemoteContent* remoteContent)
{
    TransExceptionAndUnsupport problems;
    ProfileImportContext context{profile, ruleSetItems, diversion, problems};
    ImportAnswer answer;
    try {
        if (isFile) {
            answer = co_await tryConvertLocal(text, context);
        } else {
            const QString trimmed = text.trimmed();
            if (trimmed.isEmpty())
                answer = makeError(QStringLiteral("url or content empty"));
            else
                answer = co_await tryConvertRemote(trimmed, context, remoteContent);
        }
    } catch (const std::exception& e) {
        const ErrorReportException report = SentryUtils::exceptionOf(e);
        SentryUtils::captureException(report);
        const QString what = QString::fromUtf8(e.what());
        Log::w(QStringLiteral("AutoConfUtils.tryConvert exception\n  ") + what);
        co_return makeError(what);
    }
    const QString address = !isFile && autoConfIsWebLink(profile.urlOrPath) ? profile.urlOrPath : QString();
    co_return autoConfReport(answer, problems, address);
}

QCoro::Task<ImportAnswer> AutoConfUtils::tryConvertLocal(QString path, ProfileImportContext context)
{
    context.profile.urlOrPath = path;
    // A file the user picked counts as content the user gave.
    context.userEntered = true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return makeError(QStringLiteral("load failed: ") +
                            FileUtils::ioErrorText(QStringLiteral("open"), file));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        co_return makeError(QStringLiteral("load failed: ") +
                            FileUtils::ioErrorText(QStringLiteral("read"), file));
    const std::optional<QString> text = FileUtils::decodeUtf8Strict(bytes);
    if (!text)
        co_return makeError(QStringLiteral("load failed: the file is not UTF-8 text"));
    co_return co_await _tryconvertFromContent(*text, context);
}

QCoro::Task<ImportAnswer> AutoConfUtils::tryConvertRemote(QString text, ProfileImportContext context,
                                                          RemoteContent* remoteContent)
{
    AutoConfLinkForm form = linkForm(text);
    if (form.error)
        co_return form.error;
    if (form.type)
        context.profile.type = *form.type;
    // What was not downloaded is what the user gave.
    context.userEntered = !autoConfIsWebLink(form.link);
    if (autoConfIsWebLink(form.link)) {
        const ReturnResult<QString> downloaded =
            co_await ProfileDownload::download(form.link, context.profile, remoteContent);
        if (downloaded.error)
            co_return downloaded.error;
        form.content = *downloaded.data;
    }
    if (form.content.isEmpty()) {
        if (autoConfIsWebLink(form.link))
            co_return makeError(QStringLiteral("download profile failed: http response is empty"));
        form.content = form.link;
    }
    // Named, not a temporary of the awaited expression: GCC 12 destroys those twice.
    const QString content = form.content.trimmed();
    co_return co_await _tryconvertFromContent(content, context);
}
