#pragma once

#include <QString>

// A store file that failed to read part-way is about to be replaced by what could be read; a copy keeps the
// rest for the user.
class StoreFileAside {
public:
    // Copies the file to its name plus ".broken-" and a time stamp, owner-only. Answers the copy's path, or
    // empty text when there was no file or the copy failed.
    static QString copyAside(const QString& path);
};
