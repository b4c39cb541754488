#include "app/app_tray.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"

namespace {

constexpr int kSetIconDelayMs = 300;

// What tests put in place of the desktop's answer and of the wait before an image is set.
struct TraySeams {
    bool (*systemTrayAvailable)() = nullptr;
    int setIconDelayMs = kSetIconDelayMs;
};

TraySeams& traySeams()
{
    static TraySeams seams;
    return seams;
}

}  // namespace

AppTray::AppTray(QObject* parent) : QObject(parent)
{
    const auto available = traySeams().systemTrayAvailable;
    const bool present = available ? available() : QSystemTrayIcon::isSystemTrayAvailable();
    if (!present)
        return;
    icon_ = std::make_unique<QSystemTrayIcon>();
    menu_ = std::make_unique<QMenu>();
    menu_->setObjectName(QStringLiteral("trayMenu"));
    // The menu follows the colour of the moment it opens.
    connect(menu_.get(), &QMenu::aboutToShow, this, &AppTray::rebuildMenu);
    icon_->setContextMenu(menu_.get());
    rebuildMenu();
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            Q_EMIT clicked();
    });
}

AppTray::~AppTray() = default;

QString AppTray::iconPath(bool grey)
{
    return QDir(PathUtils::assetsDir())
        .filePath(grey ? QStringLiteral("images/grey_tray.ico") : QStringLiteral("images/tray.ico"));
}

void AppTray::setTray(bool grey, bool quitOnFailure)
{
    if (!icon_)
        return;
    QTimer::singleShot(traySeams().setIconDelayMs, this, [this, grey, quitOnFailure] {
        if (!icon_)
            return;
        const QString path = iconPath(grey);
        const QIcon image(path);
        const bool success = QFileInfo::exists(path) && !image.availableSizes().isEmpty();
        if (success) {
            icon_->setIcon(image);
            grey_ = grey;
            icon_->show();
        } else {
            Log::w(QStringLiteral("setIcon exception: cannot read the image ") + path);
            if (quitOnFailure)
                QTimer::singleShot(1000, this, [this] { Q_EMIT quitRequested(); });
        }
        icon_->setToolTip(QStringLiteral("Zelvin"));
        Q_EMIT traySet(success);
    });
}

void AppTray::rebuildMenu()
{
    if (!menu_)
        return;
    const auto texts = LocaleSettings::instance().translations();
    menu_->clear();
    auto add = [this](const QString& key, const QString& text) {
        QAction* action = menu_->addAction(QStringLiteral("   ") + text + QStringLiteral("   "));
        action->setObjectName(key);
        // Queued: the menu is still delivering the action when it signals, and what a choice sets off
        // (the shut-down road takes the menu and the icon away) must run after the menu is done.
        connect(
            action, &QAction::triggered, this, [this, key] { Q_EMIT menuItemClicked(key); },
            Qt::QueuedConnection);
    };
    if (grey_)
        add(QStringLiteral("connect"), texts->meta.connect());
    else
        add(QStringLiteral("disconnect"), texts->meta.disconnect());
    menu_->addSeparator()->setEnabled(false);
    add(QStringLiteral("show_window"), texts->main.tray.menuOpen());
    add(QStringLiteral("exit_app"), texts->main.tray.menuExit());
}

void AppTray::destroy()
{
    if (icon_)
        icon_->hide();
    // Through the event loop: a road that got here from one of their own signals is still inside it.
    if (QSystemTrayIcon* icon = icon_.release())
        icon->deleteLater();
    if (QMenu* menu = menu_.release())
        menu->deleteLater();
}

void AppTray::setSystemTrayAvailableForTest(bool (*available)())
{
    traySeams().systemTrayAvailable = available;
}

void AppTray::setIconDelayMsForTest(int ms)
{
    traySeams().setIconDelayMs = ms;
}

void AppTray::resetForTest()
{
    traySeams() = {};
}
