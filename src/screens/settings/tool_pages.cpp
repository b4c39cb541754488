/*
 * Builds the tool pages' icon buttons and hands an existing file to the desktop's handler,
 * reporting failure as a returned error.
 */
#include "screens/settings/tool_pages.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QToolButton>
#include <QUrl>

#include "platform/version_helper.h"
#include "ui/glyph_button.h"

QToolButton* ToolPages::iconButton(QWidget* parent, const QString& name, Icon icon, QSize size)
{
    // The icon shrinks to the button's shorter side: 50 by 30 gives 26, 20 by 30 gives 20.
    auto* button = new GlyphButton(icon, std::min({26, size.width(), size.height()}), parent);
    button->setObjectName(name);
    button->setFixedSize(size);
    return button;
}

bool ToolPages::available()
{
    return VersionHelper::instance().shareSupported;
}

std::optional<ReturnResultError> ToolPages::shareFile(const QString& path)
{
    // A folder fails here as well as a missing path.
    if (!QFileInfo(path).isFile())
        return ReturnResultError{QStringLiteral("share failed: no file ") + path};
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return ReturnResultError{QStringLiteral("share failed: ") + path};
    return std::nullopt;
}
