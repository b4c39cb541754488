#pragma once

#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

// An address the core is told to listen on.
struct CoreListenPort {
    QString host;
    int port = 0;

    bool operator==(const CoreListenPort&) const = default;
};

// Before the core starts: a port it is given that another program holds would only come back as the
// core's raw listen error, so the start looks first and names the port and where to change it.
class CorePortCheck {
public:
    using Json = nlohmann::ordered_json;

    // Every inbound's "listen" and "listen_port" and the controller's "external_controller", in the
    // configuration's order; entries without a port are left out.
    static QList<CoreListenPort> portsOf(const Json& config);
    // The first of `ports` that something else holds now. Other reasons a port cannot be had (an
    // address this machine does not have, a port it may not open) are the core's to report.
    static std::optional<int> firstBusy(const QList<CoreListenPort>& ports);
    // The text for the user when a port of the core configuration at `path` is taken; none when every
    // port is free or the file cannot be read (the core then reports its own fault).
    static std::optional<QString> check(const QString& path);
    // The same for a configuration already read.
    static std::optional<QString> check(const Json& config);
};
