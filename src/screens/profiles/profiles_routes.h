#pragma once

#include <QMetaType>
#include <QString>
#include <optional>

#include "settings_kit/settings_kit_routes.h"
#include "ui/typed_route.h"

class RouteRegistry;

// What the add-by-link screen is opened with: a link or content to pre-fill, the remark, the ISP the
// link named, whether to add at once, and the first state of the X-HWID switch.
struct AddProfileByLinkArgs {
    QString url;
    std::optional<QString> name;
    std::optional<QString> ispId;
    std::optional<QString> ispUser;
    bool autoAdd = false;
    std::optional<bool> xhwid;
};

// The routes of the profile screens and their registration.
struct ProfilesRoutes {
    // Answers true once a profile was added.
    static inline const TypedRoute<AddProfileByLinkArgs, bool> addProfileByLinkOrContentScreen{
        QStringLiteral("AddProfileByLinkOrContentScreen")};

    // The profile list, and the merge and reorder pages it opens; the reorder page reports the new
    // order of the profile ids through its callback when it closes.
    static inline const TypedRoute<> myProfilesScreen{QStringLiteral("MyProfilesScreen")};
    // The option page of the ways to add a profile.
    static inline const TypedRoute<> addProfilePage{SettingsKitRoutes::groupScreenPrefix +
                                                    QStringLiteral("addProfile")};
    static inline const TypedRoute<> myProfilesMergeScreen{QStringLiteral("MyProfilesMergeScreen")};
    // The option pages of the profile list and of the merge's target.
    static inline const TypedRoute<> myProfilesSettingPage{SettingsKitRoutes::groupScreenPrefix +
                                                           QStringLiteral("MyProfilesScreen.setting")};
    static inline const TypedRoute<> mergeTargetPage{SettingsKitRoutes::groupScreenPrefix +
                                                     QStringLiteral("profilesMergeTarget")};
    static inline const QString myProfilesReorderScreen = QStringLiteral("MyProfilesReorderScreen");
    // Opened with a profile id; answers true when the profile was changed.
    static inline const TypedRoute<QString, bool> myProfilesEditScreen{
        QStringLiteral("MyProfilesEditScreen")};

    // The ways to add a profile from a file and from a QR code; the scan answers the code's text.
    static inline const TypedRoute<> addProfileByImportFromFileScreen{
        QStringLiteral("AddProfileByImportFromFileScreen")};
    static inline const TypedRoute<void, QString> addProfileByScanQrcodeScanScreen{
        QStringLiteral("AddProfileByScanQrcodeScanScreen")};

    // The add-by-link screens alive now; a link asks for a new one only while none is open.
    static inline int openAddProfileScreenCount = 0;

    static void registerRoutes(RouteRegistry& registry);
};

Q_DECLARE_METATYPE(AddProfileByLinkArgs)
