#pragma once

#include <QString>

// The option-page kit's route names. Option pages are pushed with their provider in hand rather than
// built by name, so the kit registers no factories; a page's route is the prefix and the page's id.
struct SettingsKitRoutes {
    static inline const QString groupScreenPrefix = QStringLiteral("GroupScreen:");
};
