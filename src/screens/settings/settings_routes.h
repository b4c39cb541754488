#pragma once

#include <qcoro/qcorotask.h>
#include <QMetaType>
#include <QString>
#include <functional>
#include <optional>

#include "screens/frame/start_failed_reason.h"
#include "ui/typed_route.h"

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

// The accessibility page's argument: the forward label of the first run.
struct AccessibilityArgs {
    QString nextText;
};

// The tool pages other areas open: a text as a QR code (the title is not shown; callers pass ""), a
// text in the read-only code view, and a plain or asset text.
struct QrcodeScreenArgs {
    QString title;
    QString content;
    // Runs in place of opening a web link in the browser, when given.
    std::function<QCoro::Task<void>()> onOpen;
};

struct FileViewScreenArgs {
    QString title;
    QString content;
};

struct RichtextViewScreenArgs {
    QString title;
    QString assetFile;
    QString content;
    bool showMore = false;
};

// The routes of the settings, about and tool screens.
struct SettingsRoutes {
    static inline const TypedRoute<StartFailure> launchFailedScreen{QStringLiteral("LaunchFailedScreen")};
    static inline const TypedRoute<> userAgreementScreen{QStringLiteral("UserAgreementScreen")};
    static inline const TypedRoute<LanguageSettingsArgs> languageSettingsScreen{
        QStringLiteral("LanguageSettingsScreen")};
    static inline const TypedRoute<AccessibilityArgs> accessibilityScreen{
        QStringLiteral("AccessibilityScreen")};
    static inline const TypedRoute<RegionSettingsArgs> regionSettingsScreen{
        QStringLiteral("RegionSettingsScreen")};
    static inline const TypedRoute<> noviceScreen{QStringLiteral("NoviceScreen")};
    static inline const TypedRoute<QrcodeScreenArgs> qrcodeScreen{QStringLiteral("QrcodeScreen")};
    static inline const TypedRoute<FileViewScreenArgs> fileViewScreen{QStringLiteral("FileViewScreen")};
    static inline const TypedRoute<RichtextViewScreenArgs> richtextViewScreen{
        QStringLiteral("RichtextViewScreen")};
    static inline const TypedRoute<> fileContentViewerScreen{QStringLiteral("FileContentViewerScreen")};
    static inline const TypedRoute<> textToQrCodeScreen{QStringLiteral("TextToQrCodeScreen")};
    static inline const TypedRoute<> hashStringScreen{QStringLiteral("HashStringScreen")};
    static inline const TypedRoute<> settingsScreen{QStringLiteral("SettingsScreen")};
    static inline const TypedRoute<> aboutScreen{QStringLiteral("AboutScreen")};
    static inline const TypedRoute<> uwpLoopbackExemptionScreen{
        QStringLiteral("UWPLoopbackExemptionWindowsScreen")};
    static inline const TypedRoute<> urlTestSettingsScreen{QStringLiteral("UrlTestSettingsScreen")};
    static inline const TypedRoute<> speedTestSettingsScreen{QStringLiteral("SpeedTestSettingsScreen")};
    static inline const TypedRoute<> userAgentSettingsScreen{QStringLiteral("UserAgentSettingsScreen")};
    // The option pages of the settings and the about screen, opened with their rows in hand.
    static inline const TypedRoute<> homeScreenPage{QStringLiteral("GroupScreen:homeScreen")};
    static inline const TypedRoute<> backgroundImagePage{QStringLiteral("GroupScreen:backgroundImage")};
    static inline const TypedRoute<> handleSchemePage{QStringLiteral("GroupScreen:handleScheme")};
    static inline const TypedRoute<> portPage{QStringLiteral("GroupScreen:port")};
    static inline const TypedRoute<> warpPage{QStringLiteral("GroupScreen:WARP")};
    static inline const TypedRoute<> supportUsPage{QStringLiteral("GroupScreen:supportUs")};
    static inline const TypedRoute<> autoSelectPage{QStringLiteral("GroupScreen:autoSelect")};
    static inline const TypedRoute<> tlsPage{QStringLiteral("GroupScreen:TLS")};
    static inline const TypedRoute<> muxPage{QStringLiteral("GroupScreen:Mux")};
    static inline const TypedRoute<> ntpPage{QStringLiteral("GroupScreen:NTP")};
    static inline const TypedRoute<> latencyTestPage{QStringLiteral("GroupScreen:latencyTest")};
    static inline const TypedRoute<> noticePage{QStringLiteral("GroupScreen:notice")};
    static inline const TypedRoute<> versionChannelPage{QStringLiteral("GroupScreen:versionChannel")};
    static inline const TypedRoute<> devOptionsPage{QStringLiteral("GroupScreen:devOptions")};

    static void registerRoutes(RouteRegistry& registry);
};

Q_DECLARE_METATYPE(LanguageSettingsArgs)
Q_DECLARE_METATYPE(RegionSettingsArgs)
Q_DECLARE_METATYPE(QrcodeScreenArgs)
Q_DECLARE_METATYPE(FileViewScreenArgs)
Q_DECLARE_METATYPE(RichtextViewScreenArgs)
