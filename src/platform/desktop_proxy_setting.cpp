#include "platform/desktop_proxy_setting.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

constexpr int kToolLimitMs = 5000;

struct ToolRun {
    bool ok = false;
    QString out;
    QString error;
};

ToolRun runTool(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    ToolRun run;
    if (!p.waitForFinished(kToolLimitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (p.state() != QProcess::NotRunning)
            p.kill();
        run.error = program + QStringLiteral(": ") +
                    (p.error() == QProcess::FailedToStart
                         ? p.errorString()
                         : QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
        return run;
    }
    run.ok = true;
    run.out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return run;
}

QString writeSave(const QString& path, const QJsonObject& values)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return f.errorString();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(QJsonDocument(values).toJson());
    return f.commit() ? QString() : f.errorString();
}

std::optional<QJsonObject> readSave(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    return doc.isObject() ? std::optional(doc.object()) : std::nullopt;
}

// Windows' bypass entries that name no host.
QStringList hostPatterns(const QStringList& bypass)
{
    QStringList hosts;
    for (const QString& entry : bypass)
        if (!entry.trimmed().isEmpty() && entry.trimmed() != QLatin1String("<local>"))
            hosts << entry.trimmed();
    return hosts;
}

// ---- GSettings ----

const QString kGsettings = QStringLiteral("gsettings");
const QString kProxySchema = QStringLiteral("org.gnome.system.proxy");

// Every key the program writes, "schema key", in the order they are put back (the mode last).
const QStringList& gnomeKeys()
{
    static const QStringList keys = {
        QStringLiteral("org.gnome.system.proxy.http host"),
        QStringLiteral("org.gnome.system.proxy.http port"),
        QStringLiteral("org.gnome.system.proxy.https host"),
        QStringLiteral("org.gnome.system.proxy.https port"),
        QStringLiteral("org.gnome.system.proxy.socks host"),
        QStringLiteral("org.gnome.system.proxy.socks port"),
        QStringLiteral("org.gnome.system.proxy ignore-hosts"),
        QStringLiteral("org.gnome.system.proxy mode"),
    };
    return keys;
}

// A text in GVariant's own form.
QString gvText(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

class GnomeProxySetting : public DesktopProxySetting {
public:
    explicit GnomeProxySetting(const QString& savePath)
        : DesktopProxySetting(savePath + QStringLiteral(".gnome"))
    {
    }

    static bool available()
    {
        // Without a session bus GSettings keeps what it is given in memory only.
        const bool bus =
            !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
            (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") &&
             QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus")));
        if (!bus || QStandardPaths::findExecutable(kGsettings).isEmpty())
            return false;
        return runTool(kGsettings, {QStringLiteral("writable"), kProxySchema, QStringLiteral("mode")}).out ==
               QLatin1String("true");
    }

    QString name() const override { return QStringLiteral("GNOME"); }

    QString apply(const Target& target) override
    {
        if (!hasSave()) {
            QJsonObject before;
            for (const QString& key : gnomeKeys()) {
                const ToolRun run = runTool(kGsettings, QStringList{QStringLiteral("get")} + key.split(' '));
                if (!run.ok)
                    return run.error;
                before.insert(key, run.out);
            }
            if (const QString error = writeSave(savePath_, before); !error.isEmpty())
                return error;
        }
        QStringList ignore;
        for (const QString& host : hostPatterns(target.bypass))
            ignore << gvText(host);
        const QString port = QString::number(target.port);
        const QList<std::pair<QString, QString>> values = {
            {QStringLiteral("org.gnome.system.proxy.http host"), gvText(target.host)},
            {QStringLiteral("org.gnome.system.proxy.http port"), port},
            {QStringLiteral("org.gnome.system.proxy.https host"), gvText(target.host)},
            {QStringLiteral("org.gnome.system.proxy.https port"), port},
            {QStringLiteral("org.gnome.system.proxy.socks host"), gvText(target.host)},
            {QStringLiteral("org.gnome.system.proxy.socks port"), port},
            {QStringLiteral("org.gnome.system.proxy ignore-hosts"),
             ignore.isEmpty() ? QStringLiteral("@as []")
                              : QLatin1Char('[') + ignore.join(QStringLiteral(", ")) + QLatin1Char(']')},
            {QStringLiteral("org.gnome.system.proxy mode"), QStringLiteral("'manual'")},
        };
        return set(values);
    }

    QString restore() override
    {
        const std::optional<QJsonObject> saved = readSave(savePath_);
        QList<std::pair<QString, QString>> values;
        if (saved) {
            for (const QString& key : gnomeKeys())
                if (saved->contains(key))
                    values.append({key, saved->value(key).toString()});
        } else {
            values.append({QStringLiteral("org.gnome.system.proxy mode"), QStringLiteral("'none'")});
        }
        if (const QString error = set(values); !error.isEmpty())
            return error;
        QFile::remove(savePath_);
        return {};
    }

    std::optional<bool> pointsAt(const QString& host, int port) override
    {
        const ToolRun mode =
            runTool(kGsettings, {QStringLiteral("get"), kProxySchema, QStringLiteral("mode")});
        const ToolRun h = runTool(
            kGsettings,
            {QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host")});
        const ToolRun p = runTool(
            kGsettings,
            {QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port")});
        if (!mode.ok || !h.ok || !p.ok)
            return std::nullopt;
        return mode.out == QLatin1String("'manual'") && h.out == gvText(host) &&
               p.out == QString::number(port);
    }

private:
    static QString set(const QList<std::pair<QString, QString>>& values)
    {
        for (const auto& [key, value] : values) {
            const ToolRun run =
                runTool(kGsettings, QStringList{QStringLiteral("set")} + key.split(' ') + QStringList{value});
            if (!run.ok)
                return run.error;
        }
        return {};
    }
};

// ---- KDE Plasma ----

const QString kKioConfig = QStringLiteral("kioslaverc");
const QString kProxyGroup = QStringLiteral("Proxy Settings");

const QStringList& kdeKeys()
{
    static const QStringList keys = {QStringLiteral("httpProxy"), QStringLiteral("httpsProxy"),
                                     QStringLiteral("socksProxy"), QStringLiteral("NoProxyFor"),
                                     QStringLiteral("ProxyType")};
    return keys;
}

QString kdeTool(const char* kind)
{
    for (const char* version : {"6", "5"}) {
        const QString tool = QStringLiteral("k%1config%2").arg(QLatin1String(kind), QLatin1String(version));
        if (!QStandardPaths::findExecutable(tool).isEmpty())
            return tool;
    }
    return {};
}

class KdeProxySetting : public DesktopProxySetting {
public:
    explicit KdeProxySetting(const QString& savePath) : DesktopProxySetting(savePath + QStringLiteral(".kde"))
    {
    }

    static bool available()
    {
        return qEnvironmentVariable("XDG_CURRENT_DESKTOP")
                   .contains(QLatin1String("KDE"), Qt::CaseInsensitive) &&
               !kdeTool("write").isEmpty() && !kdeTool("read").isEmpty();
    }

    QString name() const override { return QStringLiteral("KDE Plasma"); }

    QString apply(const Target& target) override
    {
        if (!hasSave()) {
            QJsonObject before;
            for (const QString& key : kdeKeys()) {
                const ToolRun run = read(key);
                if (!run.ok)
                    return run.error;
                before.insert(key, run.out);
            }
            if (const QString error = writeSave(savePath_, before); !error.isEmpty())
                return error;
        }
        const QString address = target.host + QLatin1Char(' ') + QString::number(target.port);
        return write({{QStringLiteral("httpProxy"), QStringLiteral("http://") + address},
                      {QStringLiteral("httpsProxy"), QStringLiteral("http://") + address},
                      {QStringLiteral("socksProxy"), QStringLiteral("socks://") + address},
                      {QStringLiteral("NoProxyFor"), hostPatterns(target.bypass).join(QLatin1Char(','))},
                      {QStringLiteral("ProxyType"), QStringLiteral("1")}});
    }

    QString restore() override
    {
        const std::optional<QJsonObject> saved = readSave(savePath_);
        QList<std::pair<QString, QString>> values;
        if (saved) {
            for (const QString& key : kdeKeys())
                values.append({key, saved->value(key).toString()});
        } else {
            values.append({QStringLiteral("ProxyType"), QStringLiteral("0")});
        }
        if (const QString error = write(values); !error.isEmpty())
            return error;
        QFile::remove(savePath_);
        return {};
    }

    std::optional<bool> pointsAt(const QString& host, int port) override
    {
        const ToolRun type = read(QStringLiteral("ProxyType"));
        const ToolRun http = read(QStringLiteral("httpProxy"));
        if (!type.ok || !http.ok)
            return std::nullopt;
        const QString address = host + QLatin1Char(' ') + QString::number(port);
        return type.out == QLatin1String("1") &&
               (http.out == QStringLiteral("http://") + address ||
                http.out == QStringLiteral("http://%1:%2").arg(host).arg(port));
    }

private:
    static ToolRun read(const QString& key)
    {
        return runTool(kdeTool("read"), {QStringLiteral("--file"), kKioConfig, QStringLiteral("--group"),
                                         kProxyGroup, QStringLiteral("--key"), key});
    }

    static QString write(const QList<std::pair<QString, QString>>& values)
    {
        for (const auto& [key, value] : values) {
            QStringList arguments = {QStringLiteral("--file"),  kKioConfig,
                                     QStringLiteral("--group"), kProxyGroup,
                                     QStringLiteral("--key"),   key};
            arguments << (value.isEmpty() ? QStringList{QStringLiteral("--delete")} : QStringList{value});
            const ToolRun run = runTool(kdeTool("write"), arguments);
            if (!run.ok)
                return run.error;
        }
        // Running programs read kioslaverc again only when told to.
        runTool(
            QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--type=signal"), QStringLiteral("/KIO/Scheduler"),
             QStringLiteral("org.kde.KIO.Scheduler.reparseSlaveConfiguration"), QStringLiteral("string:")});
        return {};
    }
};

}  // namespace

bool DesktopProxySetting::hasSave() const
{
    return QFileInfo::exists(savePath_);
}

std::shared_ptr<DesktopProxySetting> DesktopProxySetting::forThisSession(const QString& savePath)
{
    if (KdeProxySetting::available())
        return std::make_shared<KdeProxySetting>(savePath);
    if (GnomeProxySetting::available())
        return std::make_shared<GnomeProxySetting>(savePath);
    return nullptr;
}
