#pragma once

#include <QString>

#include "ui/ui_routes.h"

class RouteRegistry;

// The option-page kit's route names. Option pages and the list and map editors are pushed with the
// caller's data in hand rather than built by name; a page's route is the prefix and the page's id. The
// multi-select screen is also reached by name from the widget kit below, so it has a factory.
struct SettingsKitRoutes {
    static inline const QString groupScreenPrefix = QStringLiteral("GroupScreen:");
    static inline const QString listAddScreenPrefix = QStringLiteral("ListAddScreen:");
    static inline const QString listRemoveScreen =
        QStringLiteral("ListRemoveScreen:profiles.proxyFilterRemove");
    static inline const QString mapStringAndListAddScreen = QStringLiteral("MapStringAndListAddScreen");
    static inline const QString mapStringAndStringAddScreen = QStringLiteral("MapStringAndStringAddScreen");
    static inline const QString multiSelectScreen = UiRoutes::multiSelectScreen.name;

    // The factory of the multi-select screen, for the widget kit's push of UiRoutes::multiSelectScreen.
    static void registerRoutes(RouteRegistry& registry);
};
