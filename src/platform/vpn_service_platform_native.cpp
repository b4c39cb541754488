/*
 * Answers calls given as a method name and a map of arguments, covering the system proxy, firewall
 * rules, autostart and the core's rights. VpnServiceNativeDesktop handles the proxy methods
 * through a DesktopProxySetting and passes the others to VpnServiceNativeLinux, which holds proxy
 * and firewall state in its members and autostart as a desktop entry on disk. The desktop class
 * settles a proxy save of an earlier run in its constructor, before a call can apply a new one.
 */
#include "platform/vpn_service_platform_native.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "platform/core_network_right.h"
#include "platform/desktop_entry.h"
#include "platform/desktop_proxy_setting.h"

namespace {

// A desktop-entry Exec argument in double quotes, with the characters the format reserves escaped.
QString quoteExecArg(const QString& arg)
{
    QString out;
    for (const QChar c : arg) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        // A single percent sign starts a field code in Exec, so it is doubled: a$b 5% becomes
        // "a\$b 5%%", quotes included.
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// A single-line value of a desktop entry.
QString entryValue(const QString& v)
{
    QString out = v;
    // Backslashes go first; later, the ones added for line breaks would be doubled too. An Exec
    // value gets this on top of quoteExecArg, so a dollar sign ends up behind two backslashes, and
    // a reader undoes the two layers in reverse.
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    out.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return out;
}

// The absent error is what marks success, so an empty value is a valid answer, as for
// setSystemProxy.
NativeCallResult ok(const QVariant& v)
{
    return {v, std::nullopt};
}

NativeCallResult failure(const QString& text)
{
    return {{}, text};
}

}  // namespace

VpnServiceNativeLinux::VpnServiceNativeLinux(QString autostartDir) : autostartDir_(std::move(autostartDir))
{
}

QString VpnServiceNativeLinux::autostartEntryPath(const QString& taskName) const
{
    QString dir = autostartDir_;
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
              QStringLiteral("/autostart");
    // The task name becomes a file name: nothing in it may leave the folder.
    QString id;
    // "My App/1" becomes "My_App_1"; dots are replaced as well. Creating, checking and deleting
    // all come through here and so agree on the file, and names that differ only in replaced
    // characters share one entry.
    for (const QChar c : taskName)
        id += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-') || c == QLatin1Char('_')
                  ? c
                  : QLatin1Char('_');
    return QDir(dir).filePath(id + QStringLiteral(".desktop"));
}

NativeCallResult VpnServiceNativeLinux::invokeMethod(const QString& method, const QVariantMap& arguments)
{
    // The rights TUN mode needs are the core's, not this window's: see CoreNetworkRight.
    if (method == QLatin1String("isRunAsAdmin"))
        return ok(CoreNetworkRight::check(PathUtils::serviceExePath()).held());

    if (method == QLatin1String("setSystemProxy")) {
        // Only remembered in this object; the desktop's own setting is not touched.
        proxy_ = {true, arguments.value(QStringLiteral("url")).toString(),
                  arguments.value(QStringLiteral("bypassDomains")).toString()};
        return ok({});
    }
    if (method == QLatin1String("cleanSystemProxy")) {
        proxy_.enabled = false;
        return ok({});
    }
    if (method == QLatin1String("forgetSystemProxy"))
        return ok({});
    if (method == QLatin1String("getSystemProxyEnable"))
        return ok(proxy_.enabled && proxy_.url == arguments.value(QStringLiteral("url")).toString());

    if (method == QLatin1String("firewallAddPorts")) {
        // A port rule leaves the path empty and an app rule leaves the ports empty, so removal by
        // a non-empty port text cannot hit an app rule.
        firewall_.append({arguments.value(QStringLiteral("ports")).toString(),
                          {},
                          arguments.value(QStringLiteral("appName")).toString()});
        return ok(true);
    }
    if (method == QLatin1String("firewallRemovePorts")) {
        const QString ports = arguments.value(QStringLiteral("ports")).toString();
        const QString appName = arguments.value(QStringLiteral("appName")).toString();
        // Adding does not look for repeats, so the same ports added twice both go in this one
        // call.
        const qsizetype removed = firewall_.removeIf(
            [&](const FirewallRule& rule) { return rule.ports == ports && rule.appName == appName; });
        return ok(removed > 0);
    }
    if (method == QLatin1String("firewallAddApp")) {
        firewall_.append({{},
                          arguments.value(QStringLiteral("appPath")).toString(),
                          arguments.value(QStringLiteral("appName")).toString()});
        return ok(true);
    }

    if (method == QLatin1String("autoStartIsActive")) {
        QFile f(autostartEntryPath(arguments.value(QStringLiteral("taskName")).toString()));
        if (!f.open(QIODevice::ReadOnly))
            return ok(false);
        const QString text = QString::fromUtf8(f.readAll());
        // The leading line break ties the key to the start of a line, so "#Hidden=true" does not
        // count. No key is missed by it, since the first line has to be the group header.
        const bool hidden = text.contains(QStringLiteral("\nHidden=true"));
        const bool disabled = text.contains(QStringLiteral("\nX-GNOME-Autostart-enabled=false"));
        return ok(text.startsWith(QStringLiteral("[Desktop Entry]")) && !hidden && !disabled);
    }
    if (method == QLatin1String("autoStartCreate"))
        return autoStartCreate(arguments);
    if (method == QLatin1String("autoStartDelete")) {
        const QString path = autostartEntryPath(arguments.value(QStringLiteral("taskName")).toString());
        // An entry that is already gone counts as deleted, so the call can be repeated.
        if (!QFileInfo::exists(path))
            return ok(true);
        return QFile::remove(path) ? ok(true) : failure(QStringLiteral("cannot remove ") + path);
    }
    return failure(QStringLiteral("notImplemented: ") + method);
}

NativeCallResult VpnServiceNativeLinux::autoStartCreate(const QVariantMap& arguments)
{
    const QString name = arguments.value(QStringLiteral("taskName")).toString();
    const QString exe = arguments.value(QStringLiteral("processPath")).toString();
    const QString args = arguments.value(QStringLiteral("processArgs")).toString();
    const bool elevated = arguments.value(QStringLiteral("runElevated")).toBool();
    // A missing argument arrives as an empty string and is caught here. A relative path would
    // depend on the working directory at login.
    if (name.isEmpty() || exe.isEmpty() || !QFileInfo(exe).isAbsolute())
        return failure(
            QStringLiteral("autoStartCreate: task name and an absolute process path are required"));

    QString exec = quoteExecArg(exe);
    // Each space separates, and quotes in the text do not group, so an argument cannot hold a
    // space itself. Doubled spaces yield no empty argument.
    for (const QString& a : args.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        exec += QLatin1Char(' ') + quoteExecArg(a);
    const QString path = autostartEntryPath(name);
    // QSaveFile does not create folders, and mkpath also succeeds when the folder exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return failure(QStringLiteral("cannot create ") + QFileInfo(path).absolutePath());
    // The content goes to a temporary file that replaces the entry on commit, so a failure leaves
    // an earlier entry as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return failure(f.errorString());
    // An autostart entry cannot raise rights at login; the wish is kept beside it.
    f.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nIcon=%3\n"
                           "X-GNOME-Autostart-enabled=true\nX-Zelvin-RunElevated=%4\n")
                .arg(entryValue(name), entryValue(exec), DesktopEntry::iconName(),
                     elevated ? QStringLiteral("true") : QStringLiteral("false"))
                .toUtf8());
    // A failed write makes the commit fail too, which is why the write above is not checked by
    // itself.
    if (!f.commit())
        return failure(f.errorString());
    return ok(true);
}

namespace {

// The Windows proxy text ("127.0.0.1:3067;") as a host and a port; none when it is not one.
std::optional<std::pair<QString, int>> proxyAddress(const QString& url)
{
    QString text = url.trimmed();
    if (text.endsWith(QLatin1Char(';')))
        text.chop(1);
    // The last colon separates the port, so "[::1]:3067" gives "[::1]" and 3067. Without a colon,
    // or with nothing before it, `ok` stays false and there is no address; port 70000 is refused
    // by the range.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const int port = colon > 0 ? text.mid(colon + 1).toInt(&ok) : 0;
    if (!ok || port <= 0 || port > 65535)
        return std::nullopt;
    return std::pair{text.left(colon), port};
}

}  // namespace

namespace {

// Opens the failure text of setSystemProxy and is what isNoProxySettingError looks for, so both
// must keep using this constant.
const QString kNoProxySetting = QStringLiteral("This desktop has no proxy setting the program can change");

}  // namespace

bool VpnServiceNativeDesktop::isNoProxySettingError(const QString& text)
{
    // Only the start is compared, because the message goes on with details such as the host and
    // port.
    return text.startsWith(kNoProxySetting);
}

VpnServiceNativeDesktop::VpnServiceNativeDesktop(std::shared_ptr<DesktopProxySetting> setting)
    : setting_(std::move(setting))
{
    // `setting_` may be null, which stands for a desktop without a proxy setting; every use checks
    // for it first.
    if (setting_ && setting_->hasSave()) {
        // Only what the earlier run wrote goes back; a proxy the user set since is theirs.
        const QString error = setting_->restore();
        // Logged whether or not it worked; an error does not stop the construction.
        Log::w(QStringLiteral("VpnServiceNativeDesktop: the ") + setting_->name() +
               QStringLiteral(" proxy setting of an earlier run ") +
               (error.isEmpty() ? QStringLiteral("was settled")
                                : QStringLiteral("could not be put back: ") + error));
    }
}

NativeCallResult VpnServiceNativeDesktop::invokeMethod(const QString& method, const QVariantMap& arguments)
{
    const QString url = arguments.value(QStringLiteral("url")).toString();
    if (method == QLatin1String("setSystemProxy")) {
        // Parsed before `setting_` is checked, because the message for a desktop without a setting
        // names the host and port.
        const auto address = proxyAddress(url);
        if (!address)
            return failure(QStringLiteral("not a proxy address: ") + url);
        if (!setting_)
            return failure(kNoProxySetting +
                           QStringLiteral(": neither GNOME's (GSettings on the session bus, on a desktop of "
                                          "GNOME's family) nor KDE Plasma's (kwriteconfig, on Plasma) was "
                                          "found. Set the proxy %1:%2 by hand in the programs that should "
                                          "use it.")
                               .arg(address->first)
                               .arg(address->second));
        const QStringList bypass = arguments.value(QStringLiteral("bypassDomains"))
                                       .toString()
                                       .split(QLatin1Char(';'), Qt::SkipEmptyParts);
        const QString error = setting_->apply({address->first, address->second, bypass});
        return error.isEmpty() ? ok({}) : failure(error);
    }
    if (method == QLatin1String("cleanSystemProxy")) {
        // Without a setting nothing was ever applied, so there is nothing to undo and the call
        // succeeds.
        if (!setting_)
            return ok({});
        const QString error = setting_->restore();
        return error.isEmpty() ? ok({}) : failure(error);
    }
    if (method == QLatin1String("forgetSystemProxy")) {
        // The user pointed the proxy elsewhere by hand: the keys the user changed are theirs, yet the
        // others may still hold the program's values, which go back key by key.
        if (setting_ && setting_->hasSave()) {
            if (const QString error = setting_->restore(); !error.isEmpty())
                return failure(error);
        }
        return ok({});
    }
    if (method == QLatin1String("getSystemProxyEnable")) {
        // Unlike in setSystemProxy, a text that is no address is not an error here: no proxy can
        // point at it, so the answer is false.
        const auto address = proxyAddress(url);
        if (!setting_ || !address)
            return ok(false);
        // No value means the setting could not be read. That is reported as a failure, so the
        // caller can tell it from a proxy that is off.
        const std::optional<bool> on = setting_->pointsAt(address->first, address->second);
        if (!on)
            return failure(QStringLiteral("the ") + setting_->name() +
                           QStringLiteral(" proxy setting cannot be read"));
        return ok(*on);
    }
    // The proxy methods have all returned by now, so the base class's remembered proxy is not used
    // from here. The class name is needed, as a plain call would enter this method again.
    return VpnServiceNativeLinux::invokeMethod(method, arguments);
}
