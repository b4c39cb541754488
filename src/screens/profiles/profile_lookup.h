#pragma once

#include <QString>

#include "stores/server_manager.h"

// Lookups of the stored profiles that the add screens and links check before they add.
struct ProfileLookup {
    // A stored profile has `urlOrPath` as its source; an empty text matches none.
    static bool hasGroupByUrlOrPath(const QString& urlOrPath)
    {
        if (urlOrPath.isEmpty())
            return false;
        for (const auto& group : ServerManager::getConfig().items)
            if (group->urlOrPath == urlOrPath)
                return true;
        return false;
    }
    // Exact comparison; an empty text matches a profile with an empty remark.
    static bool hasGroupByRemark(const QString& remark)
    {
        for (const auto& group : ServerManager::getConfig().items)
            if (group->remark == remark)
                return true;
        return false;
    }
};
