#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "screens/frame/start_failed_reason.h"

class RouteRegistry;

// The language page's arguments: the first run gives a forward label (asked on every redraw) and
// neither back nor a back gesture; the settings give back and no label.
struct LanguageSettingsArgs {
    bool canPop = true;
    bool showBack = true;
    std::function<QString()> nextText;
};

// The region page's arguments, as for the language page with a fixed label.
struct RegionSettingsArgs {
    bool canPop = true;
    bool showBack = true;
    std::optional<QString> nextText;
};

// The route names of the settings, about and tool screens.
struct SettingsRoutes {
    static inline const QString launchFailedScreen = QStringLiteral("LaunchFailedScreen");
    static inline const QString userAgreementScreen = QStringLiteral("UserAgreementScreen");
    static inline const QString languageSettingsScreen = QStringLiteral("LanguageSettingsScreen");
    static inline const QString accessibilityScreen = QStringLiteral("AccessibilityScreen");
    static inline const QString regionSettingsScreen = QStringLiteral("RegionSettingsScreen");
    static inline const QString noviceScreen = QStringLiteral("NoviceScreen");

    // The launch-failed screen's arguments.
    static QVariantMap launchFailedArgs(const StartFailure& failure);

    static void registerRoutes(RouteRegistry& registry);
};

Q_DECLARE_METATYPE(LanguageSettingsArgs)
Q_DECLARE_METATYPE(RegionSettingsArgs)
