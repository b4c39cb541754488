#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <optional>

// Registration of this program as the handler of a URL scheme for the current user: the registry
// keys "Software\Classes\<scheme>" (with "URL Protocol") and its "shell\open\command", and on this
// machine also the scheme in the program's XDG desktop entry, which is what the desktop consults.
// Schemes are checked against the URL-scheme syntax, since they become key paths and entry lines.
class SystemSchemeUtils {
public:
    static QString schemeKeyPath(const QString& scheme);
    static QString commandKeyPath(const QString& scheme);
    // The command a launch through the scheme runs: the executable's path in double quotes, a blank,
    // and "%1" in double quotes.
    static QString command();

    // (`register` is a keyword.) Absent on success, else the error text.
    static QCoro::Task<std::optional<QString>> register_(QString scheme);
    static bool _isRegistered(const QString& scheme);
    // Whether a start may take the scheme: it is not registered for this program and the desktop has
    // no other handler for it (none named as the default, none installed). A handler the user chose
    // stays; the System Scheme Call page registers on request whatever is set.
    static bool isUnclaimed(const QString& scheme);
    // Deletes the command key (the scheme key and its "URL Protocol" value stay) and takes the scheme
    // out of the desktop entry. Absent on success, else the error text.
    static std::optional<QString> unregister(const QString& scheme);

    // The schemes the desktop entry at `path` names, lower-case, in its order.
    static QStringList entrySchemes(const QString& path);
    // One argument of an Exec line. Desktop launchers split the line at blanks and take a quoted word
    // apart; the simplest of them (the generic opener of xdg-utils) only splits, so an argument is
    // quoted only when it holds a character the line reserves. A literal percent sign is doubled
    // either way; then come the escapes every string value of a desktop entry takes.
    static QString execArgument(const QString& text);
    // The desktop entry that hands `schemes` to `executable`.
    static QByteArray desktopEntry(const QString& executable, const QStringList& schemes);
};
