#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

#include "settings_kit/setting_fields.h"
#include "settings_kit/setting_rows.h"
#include "ui/page_context.h"

class Translations;

// The option pages the settings page opens itself: the home-screen look and its background image,
// the URL schemes, the ports, the WARP licence and the support page. Each edits the one settings
// object in memory; the settings page saves it when it closes. `redraw` redraws the settings page
// beneath after every change.
class SettingsPages {
public:
    using Redraw = std::function<void()>;

    // What `field` holds now.
    template <typename T>
    static const T& valueOf(const SettingField<T>& field)
    {
        return field.of(SettingManager::getConfig());
    }

    static QCoro::Task<void> onTapHomeScreen(PageContext from, Redraw redraw);
    static QCoro::Task<void> onTapBackgroundImage(PageContext from, Redraw redraw);
    static QCoro::Task<void> onTapHandleScheme(PageContext from, Redraw redraw);
    static QCoro::Task<void> onTapPort(PageContext from);
    static QCoro::Task<void> onTapWarp(PageContext from);
    static QCoro::Task<void> onTapSupportUS(PageContext from);
    static QCoro::Task<void> onTapAutoSelect(PageContext from);
    static QCoro::Task<void> onTapTLS(PageContext from);
    static QCoro::Task<void> onTapMux(PageContext from);
    static QCoro::Task<void> onTapNTP(PageContext from);
    // `redraw` also runs when the URL list screen it opens has closed.
    static QCoro::Task<void> onTapLatencyTest(PageContext from, Redraw redraw);

    // The NTP servers offered; the second is the default.
    static const QStringList& ntpServers();

    // The shortcut link: empty (after trimming), or an address with a scheme and a host.
    static bool isLinkAddress(const QString& text);
    // The remote background: empty (after trimming), or an http or https address with a host.
    static bool isImageAddress(const QString& text);
    // Whether a picked file may be a background image (by its extension, in any case).
    static bool isImageFile(const QString& path);
    static const QStringList& imageExtensions();

    // One of the eight ports the ports page edits.
    struct Port {
        int card;
        QString (*title)(const Translations& texts);
        SettingField<int> field;
    };
    static const QList<Port>& ports();
    // Whether `value` for the port at `index` equals one of the other seven as they are now.
    static bool portTaken(int index, int value);
};
