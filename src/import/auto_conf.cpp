#include <qcoro/qcorotimer.h>
#include <QFile>
#include <QFileInfo>
#include <exception>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "foundation/error_reporter_utils.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/uri.h"
#include "import/auto_conf.h"
#include "import/profile_download.h"
#include "import/remote_content.h"

namespace {

using ImportAnswer = std::optional<ReturnResultError>;

constexpr qsizetype kAutoConfReportedEntries = 5;
// A subscription of thousands of servers the core cannot run would fill the log with one warning.
constexpr qsizetype kAutoConfLoggedLeftOuts = 200;

bool autoConfIsWebLink(const QString& text)
{
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

// Shows the user what could not be used and logs each left-out server by its name with the reason;
// the entries themselves carry passwords and keys and are never logged.
ImportAnswer autoConfReport(const ImportAnswer& error, TransExceptionAndUnsupport& problems,
                            const QString& shownSource, const QString& remark)
{
    if (!problems.unsupports.isEmpty() || !problems.exceptions.isEmpty()) {
        const QList<ImportLeftOut> leftOut = AutoConfUtils::leftOut(problems);
        QString warning = QStringLiteral("AutoConfUtils.tryConvert %1 [%2]: %3 left out")
                              .arg(remark, shownSource)
                              .arg(leftOut.size());
        for (qsizetype i = 0; i < leftOut.size() && i < kAutoConfLoggedLeftOuts; ++i)
            warning += QStringLiteral("\n  ") + leftOut[i].name + QStringLiteral(": ") +
                       TransLogText::masked(leftOut[i].reason);
        if (leftOut.size() > kAutoConfLoggedLeftOuts)
            warning += QStringLiteral("\n  … and %1 more").arg(leftOut.size() - kAutoConfLoggedLeftOuts);
        for (const TransUnsupport& note : problems.unsupports)
            if (note.serverKept)
                warning += QStringLiteral("\n  ") + note.name + QStringLiteral(" (kept): ") +
                           TransLogText::masked(note.reason);
        Log::w(warning);
    }

    if (problems.unsupports.size() > kAutoConfReportedEntries)
        problems.unsupports.resize(kAutoConfReportedEntries);
    if (problems.exceptions.size() > kAutoConfReportedEntries)
        problems.exceptions.resize(kAutoConfReportedEntries);
    const auto joined = [](const auto& entries) {
        QStringList texts;
        for (const auto& entry : entries)
            texts.append(entry.toString());
        return texts.join('\n');
    };

    if (!error)
        return std::nullopt;
    Log::w(QStringLiteral("AutoConfUtils.tryConvert error\n ") + TransLogText::masked(error->message));
    // The line feed only separates the error from the entries; alone it would trail the text.
    if (problems.unsupports.isEmpty() && problems.exceptions.isEmpty())
        return error;
    return ReturnResultError{error->message + '\n' + joined(problems.unsupports) +
                             joined(problems.exceptions)};
}

}  // namespace

QList<ImportLeftOut> AutoConfUtils::leftOut(const TransExceptionAndUnsupport& problems)
{
    QList<ImportLeftOut> out;
    for (const TransUnsupport& entry : problems.unsupports)
        if (!entry.serverKept)
            out.append({TransLeftOut::nameOf(entry.name, entry.item, out.size() + 1), entry.reason});
    for (const TransException& entry : problems.exceptions)
        out.append({TransLeftOut::nameOf(entry.name, entry.item, out.size() + 1), entry.message});
    return out;
}

QCoro::Task<ImportAnswer> AutoConfUtils::tryConvert(QString text, bool isFile, ServerConfigGroupItem& profile,
                                                    QList<ServerDiversionGroupRuleSetItem>& ruleSetItems,
                                                    ServerDiversionGroupItem* diversion,
                                                    RemoteContent* remoteContent, ImportOutcome* outcome)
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
        if (remoteContent && !remoteContent->isEmpty() && !answer) {
            // The import's tasks resume this one from inside their own ends, so their frames, and the
            // downloaded text their parameters share, stay until this task next waits: one turn of the
            // loop lets them go, and the shown text alone is left, kept in its smaller form; what the
            // import's worker threads freed goes back too, before the store is measured and saved. (A
            // refused import keeps no servers: its text waits as it is.)
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            remoteContent->keepCompact();
#if defined(__GLIBC__)
            malloc_trim(0);
#endif
        }
    } catch (const std::exception& e) {
        const ErrorReportException report = SentryUtils::exceptionOf(e);
        SentryUtils::captureException(report);
        const QString what = QString::fromUtf8(e.what());
        Log::w(QStringLiteral("AutoConfUtils.tryConvert exception\n  ") + what);
        co_return makeError(what);
    }
    // Where the servers came from, as the log may name it: the file's name, the link without its
    // secrets, never pasted content.
    const QString shownSource = isFile ? QFileInfo(profile.urlOrPath).fileName()
                                : autoConfIsWebLink(profile.urlOrPath)
                                    ? ProfileDownload::addressForLog(profile.urlOrPath)
                                    : QStringLiteral("content");
    if (outcome)
        outcome->leftOut = leftOut(problems);
    co_return autoConfReport(answer, problems, shownSource, profile.remark);
}

QCoro::Task<ImportAnswer> AutoConfUtils::tryConvertLocal(QString path, ProfileImportContext context)
{
    context.profile.urlOrPath = path;
    // A file the user picked counts as content the user gave.
    context.userEntered = true;
    context.sourceName = QFileInfo(path).fileName();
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
        // Only a piece that names a file ("office.conf"); an endpoint such as "/api/subscribe" names none.
        if (const std::optional<Uri> uri = Uri::parse(form.link)) {
            const QString piece = Uri::decode(uri->path().section(QLatin1Char('/'), -1)).value_or(QString());
            if (piece.lastIndexOf(QLatin1Char('.')) > 0)
                context.sourceName = piece;
        }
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
