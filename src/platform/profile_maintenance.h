#pragma once

#include <QString>
#include <optional>

// Work on the profile directory as a whole: preparing the portable folder beside the executable, and
// clearing the caches the program and the core leave in it.
class ProfileMaintenance {
public:
    // Fills the new portable folder `to` from the profile directory `from`: its files, and the files
    // directly inside each of its folders, except logs and the two cache folders; links are never
    // followed. A `to` that exists already is left as it is. A failure removes the half-filled folder
    // again and answers the error text.
    static std::optional<QString> copyToPortable(const QString& from, const QString& to);

    // Empties the download cache and the data folder of the profile directory; while the core is not
    // connected also the core's logs and databases in it (never "app.log"); while no in-app web page
    // is open also the web-view cache. A link inside the profile directory is removed, never followed;
    // what cannot be deleted stays and the rest goes on.
    static void cleanCache(bool coreConnected, bool webPageOpen);
};
