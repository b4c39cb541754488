#include "platform/system_scheme_utils.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>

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

const QString kDefaultsGroup = QStringLiteral("[Default Applications]");
// Default-handler lists are small; anything larger is not one the program should rewrite.
constexpr qint64 kMaxMimeAppsBytes = 1024 * 1024;

// The desktop-file id the default-handler list names the program's entry by.
QString entryId()
{
    return QFileInfo(PathUtils::urlSchemeHandlerEntryPath()).fileName();
}

QStringList mimeAppsLines(const QString& path)
{
    QByteArray bytes;
    if (!QFile::exists(path) || FileUtils::readCapped(path, kMaxMimeAppsBytes, bytes))
        return {};
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The first desktop-file id the defaults group names for `type`; empty when it names none.
QString defaultHandler(const QString& path, const QString& type)
{
    bool inDefaults = false;
    for (const QString& line : mimeAppsLines(path)) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('[')))
            inDefaults = trimmed == kDefaultsGroup;
        else if (inDefaults && trimmed.section(QLatin1Char('='), 0, 0).trimmed() == type)
            return trimmed.section(QLatin1Char('='), 1).section(QLatin1Char(';'), 0, 0).trimmed();
    }
    return QString();
}

// The ids a desktop-entry list line names ("type=a.desktop;b.desktop;").
QStringList handlerIds(const QString& line)
{
    QStringList ids;
    for (const QString& id : line.section(QLatin1Char('='), 1).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!id.trimmed().isEmpty())
            ids << id.trimmed();
    return ids;
}

// Whether a list file names a handler other than the program's entry for `type` in one of `groups`.
bool namesOtherHandler(const QString& path, const QStringList& groups, const QString& type)
{
    bool inGroup = false;
    for (const QString& line : mimeAppsLines(path)) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('['))) {
            inGroup = groups.contains(trimmed);
        } else if (inGroup && trimmed.section(QLatin1Char('='), 0, 0).trimmed() == type) {
            const QStringList ids = handlerIds(trimmed);
            if (std::any_of(ids.begin(), ids.end(), [](const QString& id) { return id != entryId(); }))
                return true;
        }
    }
    return false;
}

// Whether the desktop sends `type` to another program: a default another entry holds in any list the
// desktop reads (the user's, the desktop's and the system's, per XDG), or an installed entry that
// takes it.
bool otherHandlerSet(const QString& type)
{
    const QStringList defaults = {kDefaultsGroup};
    QStringList lists;
    const QString own = PathUtils::mimeAppsListPath();
    if (!own.isEmpty())
        lists << own;
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        for (const QString& desktop :
             qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
            lists << dir + QLatin1Char('/') + desktop.toLower() + QStringLiteral("-mimeapps.list");
        lists << dir + QStringLiteral("/mimeapps.list");
    }
    // The folders of installed entries: the one the program's own entry is in, then the system's.
    QStringList applications;
    if (const QString entry = PathUtils::urlSchemeHandlerEntryPath(); !entry.isEmpty())
        applications << QFileInfo(entry).absolutePath();
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        if (!applications.contains(dir + QStringLiteral("/applications")))
            applications << dir + QStringLiteral("/applications");
    for (const QString& dir : applications)
        lists << dir + QStringLiteral("/mimeapps.list");
    for (const QString& path : lists)
        if (namesOtherHandler(path, defaults, type))
            return true;
    const QStringList cache = {QStringLiteral("[MIME Cache]")};
    for (const QString& dir : applications)
        if (namesOtherHandler(dir + QStringLiteral("/mimeinfo.cache"), cache, type))
            return true;
    return false;
}

// Sets the program's entry as the default for `type` (or, with `set` false, takes out a default that
// names the program's entry), as `xdg-mime default` does: every other line stays as it was. Absent
// on success.
std::optional<QString> writeDefaultHandler(const QString& type, bool set)
{
    const QString path = PathUtils::mimeAppsListPath();
    if (path.isEmpty())
        return std::nullopt;
    const QString wanted = type + QLatin1Char('=') + entryId();
    QStringList out;
    bool inDefaults = false;
    bool sawDefaults = false;
    bool written = !set;
    bool changed = false;
    for (const QString& line : mimeAppsLines(path)) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('['))) {
            if (inDefaults && !written) {
                out << wanted;
                written = changed = true;
            }
            inDefaults = trimmed == kDefaultsGroup;
            sawDefaults = sawDefaults || inDefaults;
        } else if (inDefaults && trimmed.section(QLatin1Char('='), 0, 0).trimmed() == type) {
            const QString handler =
                trimmed.section(QLatin1Char('='), 1).section(QLatin1Char(';'), 0, 0).trimmed();
            if (set && !written) {
                changed = changed || trimmed != wanted;
                out << wanted;
                written = true;
                continue;
            }
            if (!set && handler != entryId()) {
                out << line;
                continue;
            }
            changed = true;
            continue;
        }
        out << line;
    }
    if (!written) {
        if (!sawDefaults) {
            if (!out.isEmpty() && !out.last().trimmed().isEmpty())
                out << QString();
            out << kDefaultsGroup;
        }
        out << wanted;
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    FileUtils::createDir(QFileInfo(path).absolutePath());
    return FileUtils::writeBytes(path, (out.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

QCoro::Task<void> refreshDesktopDatabase(QString entryPath)
{
    // Desktops without the tool read the entries themselves.
    if (QStandardPaths::findExecutable(QStringLiteral("update-desktop-database")).isEmpty())
        co_return;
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

QString SystemSchemeUtils::execArgument(const QString& text)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool quote = text.isEmpty() || std::any_of(text.begin(), text.end(), [](QChar c) {
                           return reserved.contains(c) || c == QLatin1Char('\r');
                       });
    QString argument = quote ? QStringLiteral("\"") : QString();
    for (const QChar c : text) {
        if (quote && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                      c == QLatin1Char('\\')))
            argument += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            argument += QLatin1Char('%');
        argument += c;
    }
    if (quote)
        argument += QLatin1Char('"');
    QString value;
    for (const QChar c : argument) {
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
    if (const auto error = writeDefaultHandler(kHandlerPrefix + mime, true))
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
    if (entry.isEmpty())
        return true;
    if (!entrySchemes(entry).contains(scheme.toLower()))
        return false;
    // Another handler named as the default takes the links, whatever the entry offers.
    const QString defaults = PathUtils::mimeAppsListPath();
    return defaults.isEmpty() || defaultHandler(defaults, kHandlerPrefix + scheme.toLower()) == entryId();
}

bool SystemSchemeUtils::isUnclaimed(const QString& scheme)
{
    return validScheme(scheme) && !_isRegistered(scheme) &&
           !otherHandlerSet(kHandlerPrefix + scheme.toLower());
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
    if (const auto error = writeDefaultHandler(kHandlerPrefix + scheme.toLower(), false))
        return error;
    // The desktop's cache follows on its own time; nothing here waits for it.
    refreshDesktopDatabase(entry);
    return std::nullopt;
}
