#pragma once

#include <QString>
#include <optional>

// Maps a region code to an IPv4 subnet of that region, which the configuration build hands to the DNS
// client-subnet option when the user set none. The table comes from the program's own asset and is
// read once per run.
class GeoipSubnetUtils {
public:
    // `regionCode` in lower case ("de"). None when the region is unknown or the asset cannot be read.
    static std::optional<QString> subnet(const QString& regionCode);

    // "assets/datas/geoip_subnets.json" below the program's asset folder.
    static QString assetPath();

    // Forgets the table so that the next call reads the asset again.
    static void resetForTest();
};
