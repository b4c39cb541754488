#pragma once

#include <QString>
#include <optional>

#include "foundation/json_utils.h"

// The service settings file "service.json": what the core service process reads at every start and
// reload besides the core's own configuration. The defaults are what the service plugin holds until
// the first preparation.
struct VpnServiceConfig {
    int control_port = 0;
    QString base_dir;
    QString work_dir;
    QString cache_dir;
    QString core_path;
    QString log_path;
    QString err_path;
    QString id;
    QString version;
    QString name;
    QString secret;
    QString install_refer;
    bool prepare = true;
    bool wake_lock = false;
    bool auto_connect_at_boot = false;
    bool include_all_networks = false;
    bool exclude_local_networks = false;
    bool exclude_cellular_services = false;
    bool exclude_apns = false;
    bool exclude_device_communication = false;
    bool enforce_routes = false;
    bool auto_route_use_sub_ranges_by_default = false;
    qint64 disconnect_after_sleep_seconds = 0;
    std::optional<QString> sentry_minversion;

    // The 24 keys in the order the core service expects them; an absent minimum version is null.
    Json toJson() const;

    // The lowest core-service version that may send error reports, from the maker's value: raised to
    // the version after this one when the user turned improvement data off or the build is older
    // than 30 days, so that a core service of this version stays silent.
    static QString sentryMinVersionGate(const QString& remote, bool improvementDataOff);
};
