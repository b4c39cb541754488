#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "core/vpn_service/vpn_service_types.h"
#include "foundation/json_utils.h"
#include "foundation/return_result.h"

// The one platform instance behind the service plugin's facade. It is created on first use as a
// `VpnServiceChannel`; a replacement must be built through this base class (it carries the base's
// verification token), which is how tests put a fake platform in place.
class VpnServicePlatform {
public:
    using Duration = std::chrono::milliseconds;

    virtual ~VpnServicePlatform() = default;

    static VpnServicePlatform& instance();
    // Answers false, and keeps the current instance, for a platform that does not carry the token.
    static bool setInstance(std::unique_ptr<VpnServicePlatform> platform);
    static void resetInstanceForTest();

    virtual std::optional<QString> getAppGroupDirectory() = 0;
    virtual void prepareConfig(const Json& config, const QString& serviceConfigPath,
                               const QList<int>& excludePorts, const QString& serviceExePath) = 0;
    virtual QCoro::Task<VpnServiceWaitResult> start(Duration timeout) = 0;
    virtual QCoro::Task<VpnServiceWaitResult> stop(Duration timeout) = 0;
    // Ends a core that an earlier run of this program left running and waits until it is gone.
    virtual QCoro::Task<> endLeftoverCores() = 0;
    virtual std::optional<VpnServiceResultError> uninstallService() = 0;
    virtual VpnServiceState currentState() = 0;
    virtual void onStateChanged(VpnServiceStateCallback callback) = 0;
    virtual QCoro::Task<VpnServiceWaitResult> restart(Duration timeout) = 0;
    virtual QCoro::Task<QString> clashiApiConnections() = 0;
    virtual bool isRunAsAdmin() = 0;
    virtual bool autoStartIsActive(const QString& taskName) = 0;
    virtual bool autoStartCreate(const QString& taskName, const QString& processPath, bool runElevated) = 0;
    virtual bool autoStartDelete(const QString& taskName) = 0;
    virtual std::optional<VpnServiceResultError> setSystemProxy(const QString& url,
                                                                const QStringList& bypassDomains) = 0;
    virtual std::optional<VpnServiceResultError> cleanSystemProxy() = 0;
    // The desktop no longer points at the program as a whole: the keys that still hold the program's
    // values get the user's back, the ones the user changed stay.
    virtual void forgetSystemProxy() = 0;
    virtual ReturnResult<bool> getSystemProxyEnable(const QString& url) = 0;
    virtual bool firewallAddPorts(const QList<int>& ports, const QString& appName) = 0;
    virtual bool firewallAddApp(const QString& appPath, const QString& appName) = 0;
    // Takes back a rule of firewallAddPorts (a local server that closes); false where there is none.
    virtual bool firewallRemovePorts(const QList<int>& ports, const QString& appName)
    {
        Q_UNUSED(ports);
        Q_UNUSED(appName);
        return false;
    }

protected:
    struct Token {};
    explicit VpnServicePlatform(const Token* token) : token_(token) {}
    static const Token* verificationToken() { return &kToken; }

private:
    static const Token kToken;
    const Token* token_;
};

// The default platform instance: forwards the core's calls to `VpnServiceDesktop` and the others to
// `VpnServiceNativeCalls`.
class VpnServiceChannel : public VpnServicePlatform {
public:
    VpnServiceChannel() : VpnServicePlatform(verificationToken()) {}

    std::optional<QString> appGroupDirectory;

    std::optional<QString> getAppGroupDirectory() override;
    void prepareConfig(const Json& config, const QString& serviceConfigPath, const QList<int>& excludePorts,
                       const QString& serviceExePath) override;
    QCoro::Task<VpnServiceWaitResult> start(Duration timeout) override;
    QCoro::Task<VpnServiceWaitResult> stop(Duration timeout) override;
    QCoro::Task<> endLeftoverCores() override;
    std::optional<VpnServiceResultError> uninstallService() override;
    VpnServiceState currentState() override;
    void onStateChanged(VpnServiceStateCallback callback) override;
    QCoro::Task<VpnServiceWaitResult> restart(Duration timeout) override;
    QCoro::Task<QString> clashiApiConnections() override;
    bool isRunAsAdmin() override;
    bool autoStartIsActive(const QString& taskName) override;
    bool autoStartCreate(const QString& taskName, const QString& processPath, bool runElevated) override;
    bool autoStartDelete(const QString& taskName) override;
    std::optional<VpnServiceResultError> setSystemProxy(const QString& url,
                                                        const QStringList& bypassDomains) override;
    std::optional<VpnServiceResultError> cleanSystemProxy() override;
    void forgetSystemProxy() override;
    ReturnResult<bool> getSystemProxyEnable(const QString& url) override;
    bool firewallAddPorts(const QList<int>& ports, const QString& appName) override;
    bool firewallAddApp(const QString& appPath, const QString& appName) override;
    bool firewallRemovePorts(const QList<int>& ports, const QString& appName) override;

private:
    bool appGroupAsked_ = false;
};
