#pragma once

#include <QLatin1String>
#include <QtGlobal>

// The platform word the program shows, sends to its servers and stores: the system this build runs on,
// so the maker's services answer with what fits it (updates, notices, lists) and reports name it.
// `kDisplayName` is the same system as people write it, for headers that name the device's system.
struct AppPlatform {
    // Packaged-app loopback exemptions, firewall rules for the program and the TUN driver repair exist
    // only on Windows; elsewhere their rows stay hidden and the repair is never run.
#if defined(Q_OS_WIN)
    static constexpr QLatin1String kName{"windows"};
    static constexpr QLatin1String kDisplayName{"Windows"};
    static constexpr bool kWindowsFacilities = true;
#elif defined(Q_OS_MACOS)
    static constexpr QLatin1String kName{"macos"};
    static constexpr QLatin1String kDisplayName{"macOS"};
    static constexpr bool kWindowsFacilities = false;
#else
    static constexpr QLatin1String kName{"linux"};
    static constexpr QLatin1String kDisplayName{"Linux"};
    static constexpr bool kWindowsFacilities = false;
#endif
};
