#pragma once

#include <QSize>
#include <QString>
#include <QStyle>
#include <optional>

#include "foundation/return_result.h"
#include "ui/icon_set.h"

class QToolButton;
class QWidget;

// What the tool pages share: their header and edit buttons, and handing a file to the system. This
// platform has no share sheet: a shared file goes to the system's handler for its type, and pages offer
// sharing only where the system has a sheet.
struct ToolPages {
    // A flat button showing the line icon `icon` in its text colour, of a fixed size.
    static QToolButton* iconButton(QWidget* parent, const QString& name, Icon icon, QSize size = {50, 30});

    static bool available();
    // Absent on success, else the failure's text.
    static std::optional<ReturnResultError> shareFile(const QString& path);
};
