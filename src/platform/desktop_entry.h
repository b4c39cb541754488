#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The program's visible menu entry for the current user: an XDG desktop entry in the user's
// applications folder and its icon, drawn from the tray image, in the user's icon theme. The entry
// carries a marker key; an entry of that name without it is the user's and stays as it is.
class DesktopEntry {
public:
    // The icon name the entries of this program give.
    static QString iconName();
    // The pixel sizes the icon is installed in.
    static QList<int> iconSizes();
    // The entry that starts `executable`.
    static QByteArray entry(const QString& executable);

    // Writes the entry when it is missing or one this program wrote that no longer matches (another
    // path of the executable), and each icon that is missing or whose entry was written afresh.
    // Nothing is touched when all is in place. Absent on success, else the error text.
    static std::optional<QString> install();
};
