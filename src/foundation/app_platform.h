#pragma once

#include <QLatin1String>

// The platform word the program sends to its servers and stores: the maker's services know the program
// by it, whatever system it runs on.
struct AppPlatform {
    static constexpr QLatin1String kName{"windows"};
};
