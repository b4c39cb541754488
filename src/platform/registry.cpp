#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>

#include "foundation/file_utils.h"

namespace {

std::unique_ptr<Registry>& registryInstance()
{
    static std::unique_ptr<Registry> r;
    return r;
}

// QSettings groups nest with "/"; a registry key path nests with "\".
QString settingsKey(const QString& keyPath, const QString& name = {})
{
    QString key =
        QStringLiteral("HKEY_CURRENT_USER/") + QString(keyPath).replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (key.endsWith(QLatin1Char('/')))
        key.chop(1);
    if (!name.isNull())
        key += QLatin1Char('/') + (name.isEmpty() ? QStringLiteral("@default") : name);
    return key;
}

const QString kStringTag = QStringLiteral("sz:");
const QString kDwordTag = QStringLiteral("dword:");

}  // namespace

Registry& Registry::currentUser()
{
    auto& r = registryInstance();
    if (!r)
        r = std::make_unique<IniRegistry>(IniRegistry::defaultFilePath());
    return *r;
}

void Registry::setCurrentUserForTest(std::unique_ptr<Registry> registry)
{
    registryInstance() = std::move(registry);
}

void Registry::resetForTest()
{
    registryInstance().reset();
}

bool IniRegistry::syncOwnerOnly(QSettings& settings) const
{
    // The write waits for the lock file beside the registry, and a lock that names no holder only ages
    // out after half a minute: one a killed writer left would stop the event loop that long, quit
    // signals included. A writer that lives holds it, and is waited for.
    QLockFile left(QFileInfo(filePath_).absoluteFilePath() + QStringLiteral(".lock"));
    FileUtils::removeLockCutShort(left);
    // The file holds the device id: every write replaces it with a fresh file, so each write closes it
    // to other users again.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return false;
    QFile::setPermissions(filePath_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

IniRegistry::IniRegistry(QString filePath) : filePath_(std::move(filePath))
{
}

QString IniRegistry::defaultFilePath()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/registry.ini");
}

bool IniRegistry::setValue(const QString& keyPath, const QString& name, const RegistryValue& value)
{
    if (filePath_.isEmpty())
        return false;
    QString stored;
    if (value.type == RegistryValueType::dword) {
        bool ok = false;
        const int n = value.data.toInt(&ok);
        if (!ok)
            return false;
        stored = kDwordTag + QString::number(n);
    } else {
        stored = kStringTag + value.data.toString();
    }
    QSettings s(filePath_, QSettings::IniFormat);
    s.setValue(settingsKey(keyPath, name), stored);
    return syncOwnerOnly(s);
}

std::optional<RegistryValue> IniRegistry::value(const QString& keyPath, const QString& name) const
{
    if (filePath_.isEmpty())
        return std::nullopt;
    QSettings s(filePath_, QSettings::IniFormat);
    if (s.status() != QSettings::NoError)
        return std::nullopt;
    const QVariant v = s.value(settingsKey(keyPath, name));
    if (!v.isValid())
        return std::nullopt;
    const QString text = v.toString();
    if (text.startsWith(kStringTag))
        return RegistryValue{RegistryValueType::string, text.mid(kStringTag.size())};
    if (text.startsWith(kDwordTag)) {
        bool ok = false;
        const qint32 n = text.mid(kDwordTag.size()).toInt(&ok);
        if (ok)
            return RegistryValue{RegistryValueType::dword, n};
    }
    return std::nullopt;
}

bool IniRegistry::removeKey(const QString& keyPath)
{
    if (filePath_.isEmpty())
        return false;
    QSettings s(filePath_, QSettings::IniFormat);
    s.remove(settingsKey(keyPath));
    return syncOwnerOnly(s);
}

QStringList IniRegistry::subKeys(const QString& keyPath) const
{
    if (filePath_.isEmpty())
        return {};
    QSettings s(filePath_, QSettings::IniFormat);
    if (s.status() != QSettings::NoError)
        return {};
    s.beginGroup(settingsKey(keyPath));
    // Registry key names compare without regard to case, and the registry lists them in that order.
    QStringList names = s.childGroups();
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}
