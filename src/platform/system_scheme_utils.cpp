#include "platform/system_scheme_utils.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "platform/process_runner.h"
#include "platform/registry.h"

namespace {

const QString kHandlerPrefix = QStringLiteral("x-scheme-handler/");
// The key's default value has the empty name; a null name would stand for the key itself.
const QString kDefaultValueName = QStringLiteral("");

bool validScheme(const QString& scheme)
{
    static const QRegularExpression syntax(QStringLiteral("\\A[A-Za-z][A-Za-z0-9+.\\-]*\\z"));
    return syntax.match(scheme).hasMatch();
}

QString invalidScheme(const QString& scheme)
{
    return QStringLiteral("invalid URL scheme: ") + scheme;
}

// One argument of an Exec line: quoted, with the characters the quoting reserves escaped and a
// literal percent sign doubled; then the escapes every string value of a desktop entry takes.
QString execArgument(const QString& text)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    QString value;
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else
            value += c;
    }
    return value;
}

QCoro::Task<void> refreshDesktopDatabase(QString entryPath)
{
    // (Braced lists inside a co_await expression trip the compiler; the arguments are built first.)
    const QStringList arguments = {QFileInfo(entryPath).absolutePath()};
    const auto run = co_await ProcessRunner::run(QStringLiteral("update-desktop-database"), arguments,
                                                 ProcessRunner::timeouts().desktopDatabaseMs);
    if (run.error)
        Log::i(QStringLiteral("SystemSchemeUtils desktop database not refreshed: ") + run.error->message);
}

// Writes the entry for `schemes`, or removes it when none is left. Absent on success.
std::optional<QString> writeEntry(const QString& path, const QStringList& schemes)
{
    if (schemes.isEmpty()) {
        if (QFile::exists(path) && !FileUtils::deletePath(path))
            return QStringLiteral("could not delete ") + path;
        return std::nullopt;
    }
    FileUtils::createDir(QFileInfo(path).absolutePath());
    return FileUtils::writeBytes(path, SystemSchemeUtils::desktopEntry(PathUtils::exePath(), schemes));
}

}  // namespace

QString SystemSchemeUtils::schemeKeyPath(const QString& scheme)
{
    return QStringLiteral("Software\\Classes\\") + scheme;
}

QString SystemSchemeUtils::commandKeyPath(const QString& scheme)
{
    return schemeKeyPath(scheme) + QStringLiteral("\\shell\\open\\command");
}

QString SystemSchemeUtils::command()
{
    return QLatin1Char('"') + PathUtils::exePath() + QStringLiteral("\" \"%1\"");
}

QByteArray SystemSchemeUtils::desktopEntry(const QString& executable, const QStringList& schemes)
{
    QString mimeTypes;
    for (const QString& scheme : schemes)
        mimeTypes += kHandlerPrefix + scheme + QLatin1Char(';');
    const QString text = QStringLiteral(
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Zelvin\n"
                             "Exec=") +
                         execArgument(executable) +
                         QStringLiteral(
                             " %u\n"
                             "Terminal=false\n"
                             "NoDisplay=true\n"
                             "MimeType=") +
                         mimeTypes + QLatin1Char('\n');
    return text.toUtf8();
}

QStringList SystemSchemeUtils::entrySchemes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList schemes;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("MimeType=")))
            continue;
        for (const QString& type : line.mid(9).trimmed().split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (type.startsWith(kHandlerPrefix))
                schemes.append(type.mid(kHandlerPrefix.size()).toLower());
        }
    }
    schemes.removeDuplicates();
    return schemes;
}

QCoro::Task<std::optional<QString>> SystemSchemeUtils::register_(QString scheme)
{
    if (!validScheme(scheme))
        co_return invalidScheme(scheme);
    Registry& registry = Registry::currentUser();
    if (!registry.setValue(schemeKeyPath(scheme), QStringLiteral("URL Protocol"),
                           RegistryValue{RegistryValueType::string, QString()}) ||
        !registry.setValue(commandKeyPath(scheme), kDefaultValueName,
                           RegistryValue{RegistryValueType::string, command()}))
        co_return QStringLiteral("could not write the registry key ") + commandKeyPath(scheme);

    const QString entry = PathUtils::urlSchemeHandlerEntryPath();
    if (entry.isEmpty())
        co_return std::nullopt;
    QStringList schemes = entrySchemes(entry);
    const QString mime = scheme.toLower();
    if (!schemes.contains(mime))
        schemes.append(mime);
    if (const auto error = writeEntry(entry, schemes))
        co_return error;
    co_await refreshDesktopDatabase(entry);
    co_return std::nullopt;
}

bool SystemSchemeUtils::_isRegistered(const QString& scheme)
{
    if (!validScheme(scheme))
        return false;
    const auto value = Registry::currentUser().value(commandKeyPath(scheme), kDefaultValueName);
    if (!value || value->type != RegistryValueType::string)
        return false;
    QString text = value->data.toString().toLower();
    if (text.startsWith(QLatin1Char('"')))
        text.remove(0, 1);
    if (!text.startsWith(PathUtils::exePath().toLower()))
        return false;
    const QString entry = PathUtils::urlSchemeHandlerEntryPath();
    return entry.isEmpty() || entrySchemes(entry).contains(scheme.toLower());
}

std::optional<QString> SystemSchemeUtils::unregister(const QString& scheme)
{
    if (!validScheme(scheme))
        return invalidScheme(scheme);
    if (!Registry::currentUser().removeKey(commandKeyPath(scheme)))
        return QStringLiteral("could not delete the registry key ") + commandKeyPath(scheme);

    const QString entry = PathUtils::urlSchemeHandlerEntryPath();
    if (entry.isEmpty() || !QFile::exists(entry))
        return std::nullopt;
    QStringList schemes = entrySchemes(entry);
    if (!schemes.removeAll(scheme.toLower()))
        return std::nullopt;
    if (const auto error = writeEntry(entry, schemes))
        return error;
    // The desktop's cache follows on its own time; nothing here waits for it.
    refreshDesktopDatabase(entry);
    return std::nullopt;
}
