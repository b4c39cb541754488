#pragma once

#include <QString>
#include <QStringList>

#include "ui/multi_select_item.h"
#include "ui/typed_route.h"

// The route names of the widget kit's own routes. The kit has no pages of its own, only the dialogs and
// sheets, each pushed under the name of the operation that shows it, so screens and tests can find
// them in the navigator's route list; and the one page of the option-page kit its widgets open, which
// answers the chosen ids on done.
struct UiRoutes {
    static inline const TypedRoute<MultiSelectRequest, QStringList> multiSelectScreen{
        QStringLiteral("MultiSelectScreen")};

    static inline const QString showAlertDialog = QStringLiteral("showAlertDialog");
    static inline const QString showConfirmDialog = QStringLiteral("showConfirmDialog");
    static inline const QString showChoiceDialog = QStringLiteral("showChoiceDialog");
    static inline const QString showLoadingDialog = QStringLiteral("showLoadingDialog");
    static inline const QString showTextInputDialog = QStringLiteral("showTextInputDialog");
    static inline const QString showStringPickerDialog = QStringLiteral("showStringPickerDialog");
    static inline const QString showTimeIntervalPickerDialog = QStringLiteral("showTimeIntervalPickerDialog");
    static inline const QString showSheet = QStringLiteral("showSheet");
};
