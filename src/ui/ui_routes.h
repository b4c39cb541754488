#pragma once

#include <QString>

// The route names of the widget kit's own routes. The kit has no pages of its own, only the dialogs and
// sheets, each pushed under the name of the operation that shows it, so screens and tests can find
// them in the navigator's route list.
struct UiRoutes {
    static inline const QString showAlertDialog = QStringLiteral("showAlertDialog");
    static inline const QString showConfirmDialog = QStringLiteral("showConfirmDialog");
    static inline const QString showLoadingDialog = QStringLiteral("showLoadingDialog");
    static inline const QString showTextInputDialog = QStringLiteral("showTextInputDialog");
    static inline const QString showStringPickerDialog = QStringLiteral("showStringPickerDialog");
    static inline const QString showTimeIntervalPickerDialog = QStringLiteral("showTimeIntervalPickerDialog");
    static inline const QString showSheet = QStringLiteral("showSheet");
};
