/*
 * Asks for a file and checks the extension of the answer again, so callers get a path of a wanted
 * type or nothing.
 */
#include "screens/profiles/file_picker.h"

#include <QFileInfo>

#include "i18n/translations.h"
#include "ui/dialog_utils.h"
#include "ui/file_dialogs.h"
#include "ui/page_context.h"

namespace {

// The lower-cased extension of a file name, without its dot.
QString pickedExtensionOf(const QString& path)
{
    // Only the last name counts: Code.PNG gives png, while /a.b/code gives an empty string.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

}  // namespace

QCoro::Task<std::optional<QString>> FilePicker::pickFile(QWidget* screen, QStringList extensions)
{
    const PageContext context = PageContext::of(screen);
    auto asking = FileDialogs::openFile(context, QString(), extensions);
    const std::optional<QString> picked = co_await std::move(asking);
    if (!picked || !context.mounted())
        co_return std::nullopt;
    const QString extension = pickedExtensionOf(*picked);
    // The comparison is exact, so extensions must be lower case.
    if (extensions.contains(extension))
        co_return picked;
    auto alert =
        DialogUtils::showAlertDialog(context, context.texts()->meta.fileTypeInvalid({.p = extension}));
    co_await std::move(alert);
    co_return std::nullopt;
}
