#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

// The native side of the service plugin's channel "vpn_service_plugin": a method name and a map of
// arguments in, a value or a failure text out.
struct NativeCallResult {
    QVariant value;
    std::optional<QString> error;
};

class VpnServiceNativeChannel {
public:
    virtual ~VpnServiceNativeChannel() = default;
    virtual NativeCallResult invokeMethod(const QString& method, const QVariantMap& arguments) = 0;
};

// This machine's side of the channel. There is no Windows system proxy or firewall here: both are kept
// as recorded state for the run. Administrator rights mean the effective user id 0; the autorun task
// is an XDG autostart entry.
class VpnServiceNativeLinux : public VpnServiceNativeChannel {
public:
    struct SystemProxy {
        bool enabled = false;
        QString url;
        QString bypassDomains;
    };
    struct FirewallRule {
        QString ports;    // for a port rule
        QString appPath;  // for a program rule
        QString appName;
    };

    // `autostartDir` empty: the user's XDG autostart folder ($XDG_CONFIG_HOME/autostart).
    explicit VpnServiceNativeLinux(QString autostartDir = {});

    NativeCallResult invokeMethod(const QString& method, const QVariantMap& arguments) override;

    const SystemProxy& systemProxy() const { return proxy_; }
    const QList<FirewallRule>& firewallRules() const { return firewall_; }

    // The entry file that stands for an autorun task of that name.
    QString autostartEntryPath(const QString& taskName) const;

private:
    NativeCallResult autoStartCreate(const QVariantMap& arguments);

    QString autostartDir_;
    SystemProxy proxy_;
    QList<FirewallRule> firewall_;
};
