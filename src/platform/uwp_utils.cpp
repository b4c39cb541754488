/*
 * Reads the packaged-app containers from the current user's registry, and lists or changes their
 * loopback exemptions by running CheckNetIsolation. The SID joins the two sides: getMappings pairs
 * it with a display name, getNetIsolation returns the SIDs that are exempt, and SetNetIsolation
 * takes a list of them. No result is kept between calls.
 */
#include "platform/uwp_utils.h"

#include "platform/process_runner.h"
#include "platform/registry.h"

namespace {

const QString kTool = QStringLiteral("CheckNetIsolation");

std::optional<QString> stringValue(const QString& keyPath, const QString& name)
{
    const auto value = Registry::currentUser().value(keyPath, name);
    // A value of any other type counts as absent, so displayName never makes a name out of a
    // number or binary data.
    if (!value || value->type != RegistryValueType::string)
        return std::nullopt;
    return value->data.toString();
}

// An "@{...}" name is an indirect resource string only the Windows shell can resolve; elsewhere the
// resolution fails and the raw text stays the name.
std::optional<QString> loadIndirectString(const QString& /*text*/)
{
    return std::nullopt;
}

}  // namespace

QString UWPUtils::mappingsKeyPath()
{
    return QStringLiteral(
        "Software\\Classes\\Local "
        "Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppContainer\\Mappings");
}

std::optional<QString> UWPUtils::displayName(const QString& keyPath)
{
    const std::optional<QString> raw = stringValue(keyPath, QStringLiteral("DisplayName"));
    if (!raw)
        return std::nullopt;
    if (raw->startsWith(QStringLiteral("@{")))
        return loadIndirectString(*raw).value_or(*raw);
    if (raw->startsWith(QStringLiteral("ms-resource:"))) {
        const std::optional<QString> moniker = stringValue(keyPath, QStringLiteral("Moniker"));
        // A moniker "Sample.App_1a2b" has its first underscore at 10 and gives "Sample.App". A
        // missing moniker or one without an underscore gives -1, a leading underscore 0; in these
        // cases the raw resource text stays the name.
        const qsizetype cut = moniker ? moniker->indexOf(QLatin1Char('_')) : -1;
        if (cut > 0)
            return moniker->left(cut);
    }
    return raw;
}

QCoro::Task<QList<UWPMapping>> UWPUtils::getMappings()
{
    QList<UWPMapping> mappings;
    const QString root = mappingsKeyPath();
    for (const QString& sid : Registry::currentUser().subKeys(root)) {
        const std::optional<QString> name = displayName(root + QLatin1Char('\\') + sid);
        // A container without a name is left out, so an exempt SID may have no mapping here.
        if (name)
            mappings.append(UWPMapping{*name, sid});
    }
    co_return mappings;
}

QStringList UWPUtils::parseNetIsolation(const QString& output)
{
    QStringList sids;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (!line.contains(QStringLiteral("SID:")))
            continue;
        // Trimming also takes the "\r" of Windows line ends, which would otherwise stay part of
        // the SID and defeat comparisons.
        const QString sid = QString(line).remove(QStringLiteral("SID:")).trimmed();
        if (!sid.isEmpty() && !sids.contains(sid))
            sids.append(sid);
    }
    return sids;
}

QCoro::Task<ReturnResult<QStringList>> UWPUtils::getNetIsolation()
{
    // (Braced lists inside a co_await expression trip the compiler; the arguments are built first.)
    const QStringList arguments = {QStringLiteral("loopbackexempt"), QStringLiteral("-s")};
    const auto run = co_await ProcessRunner::run(kTool, arguments, ProcessRunner::timeouts().netIsolationMs);
    if (run.error)
        co_return ReturnResult<QStringList>::failure(run.error->message);
    co_return ReturnResult<QStringList>::success(parseNetIsolation(run.data->standardOutput));
}

QCoro::Task<std::optional<ReturnResultError>> UWPUtils::SetNetIsolation(QStringList sids, bool enable)
{
    // The tool runs once per SID, in the order of first appearance.
    sids.removeDuplicates();
    for (const QString& sid : sids) {
        const QStringList arguments = {QStringLiteral("loopbackexempt"),
                                       enable ? QStringLiteral("-a") : QStringLiteral("-d"),
                                       QStringLiteral("-p=") + sid};
        const auto run =
            co_await ProcessRunner::run(kTool, arguments, ProcessRunner::timeouts().netIsolationMs);
        // The SIDs already handled keep their new state; nothing is rolled back.
        if (run.error)
            co_return run.error;
    }
    co_return std::nullopt;
}
