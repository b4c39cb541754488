#include "ui/system_color_scheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace {

// A portal that exists but hangs must not hold the look back for long.
constexpr int kReadTimeoutMs = 2000;

bool& platformPaletteDark()
{
    static bool dark = false;
    return dark;
}

}  // namespace

void PaletteColorScheme::rememberPlatformPalette()
{
    static const bool remembered = [] {
        platformPaletteDark() = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
        return true;
    }();
    Q_UNUSED(remembered);
}

PaletteColorScheme::PaletteColorScheme(QObject* parent) : SystemColorScheme(parent)
{
    rememberPlatformPalette();
    dark_ = platformPaletteDark();
}

std::optional<bool> PortalColorScheme::fromPortalValue(const QVariant& value)
{
    QVariant v = value;
    // Older portals answer Read with the value wrapped twice.
    for (int depth = 0; depth < 3 && v.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        v = qvariant_cast<QDBusVariant>(v).variant();
    if (v.typeId() != QMetaType::UInt && v.typeId() != QMetaType::Int)
        return std::nullopt;
    switch (v.toLongLong()) {
        case 1:
            return true;
        case 2:
            return false;
        default:
            return std::nullopt;
    }
}

std::unique_ptr<PortalColorScheme> PortalColorScheme::create(QDBusConnection bus)
{
    if (!bus.isConnected())
        return nullptr;
    return std::unique_ptr<PortalColorScheme>(new PortalColorScheme(std::move(bus)));
}

PortalColorScheme::PortalColorScheme(QDBusConnection bus) : bus_(std::move(bus))
{
    // The bus matches the slot's parameters by type name, which it only knows once the type is
    // registered; in a fresh process nothing has registered QDBusVariant yet and the connection would
    // silently carry no signals.
    qRegisterMetaType<QDBusVariant>();
    if (!bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                      SLOT(settingChanged(QString, QString, QDBusVariant))))
        qWarning("color scheme: cannot follow the desktop portal's setting changes");
    readFirst();
}

void PortalColorScheme::readFirst()
{
    auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    message << kNamespace << kKey;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, kReadTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        answered_ = true;
        if (reply.isError())
            return;  // no portal, or one without the setting: the palette's word stands
        take(fromPortalValue(QVariant::fromValue(reply.value())));
    });
}

void PortalColorScheme::settingChanged(const QString& ns, const QString& key, const QDBusVariant& value)
{
    if (ns == kNamespace && key == kKey)
        take(fromPortalValue(QVariant::fromValue(value)));
}

void PortalColorScheme::take(std::optional<bool> dark)
{
    if (dark == dark_)
        return;
    dark_ = dark;
    Q_EMIT changed();
}

DesktopColorScheme::DesktopColorScheme(QObject* parent)
    : SystemColorScheme(parent), palette_(new PaletteColorScheme(this))
{
    portal_ = PortalColorScheme::create(QDBusConnection::sessionBus());
    if (portal_)
        connect(portal_.get(), &SystemColorScheme::changed, this, &SystemColorScheme::changed);
}

std::optional<bool> DesktopColorScheme::prefersDark() const
{
    if (portal_) {
        if (const auto dark = portal_->prefersDark())
            return dark;
    }
    return palette_->prefersDark();
}
