#pragma once

#include <QString>

// Where a remote import leaves the profile text it downloaded, so the add-profile screen can show it.
struct RemoteContent {
    QString content;
};
