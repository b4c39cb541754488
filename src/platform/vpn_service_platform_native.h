#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

class DesktopProxySetting;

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

// This machine's side of the channel with the system proxy and the firewall kept as recorded state for
// the run (the program's own runs put the system proxy into the desktop's setting: see below; Linux has
// no firewall rules of this kind). Administrator rights mean that the core service may run TUN mode
// (it runs as root, or its file holds the network capability), read anew on every ask; the autorun
// task is an XDG autostart entry.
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

// The side the program runs with: the system proxy goes into the desktop's own setting, and "is it on"
// reads that setting, so a change made outside the program shows. A save left by a run that ended
// without cleaning up is put back when this side is made, at the start of the next run.
class VpnServiceNativeDesktop : public VpnServiceNativeLinux {
public:
    // `setting` none: this session has no proxy setting the program can reach; switching on says so.
    explicit VpnServiceNativeDesktop(std::shared_ptr<DesktopProxySetting> setting);

    NativeCallResult invokeMethod(const QString& method, const QVariantMap& arguments) override;

    // Whether a failure of "setSystemProxy" says this desktop has no proxy setting the program can
    // change (rather than that a change failed).
    static bool isNoProxySettingError(const QString& text);

private:
    std::shared_ptr<DesktopProxySetting> setting_;
};
