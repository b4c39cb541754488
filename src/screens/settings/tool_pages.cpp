#include "screens/settings/tool_pages.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QToolButton>
#include <QUrl>

#include "platform/version_helper.h"

QToolButton* ToolPages::iconButton(QWidget* parent, const QString& name, QStyle::StandardPixmap icon,
                                   QSize size)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setIconSize({std::min(26, size.width()), std::min(26, size.height())});
    button->setFixedSize(size);
    button->setAutoRaise(true);
    return button;
}

bool ToolPages::available()
{
    return VersionHelper::instance().shareSupported;
}

std::optional<ReturnResultError> ToolPages::shareFile(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return ReturnResultError{QStringLiteral("share failed: no file ") + path};
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return ReturnResultError{QStringLiteral("share failed: ") + path};
    return std::nullopt;
}
