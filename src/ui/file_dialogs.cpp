#include "ui/file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QResizeEvent>
#include <QTreeView>
#include <memory>

#include "ui/navigator.h"

namespace {

// Where the last choice was made: the next dialog starts there, as users expect of a file dialog.
QString& lastFolder()
{
    static QString folder = QDir::homePath();
    return folder;
}

// One pattern a type: the dialog's list matches names without regard to case, so "*.json" also offers
// "A.JSON", and the line under the list stays short enough to read in a narrow window.
QString nameFilterOf(const QStringList& extensions)
{
    QStringList patterns;
    for (const QString& extension : extensions)
        patterns << QStringLiteral("*.") + extension.toLower();
    patterns.removeDuplicates();
    return QStringLiteral("(%1)").arg(patterns.join(QLatin1Char(' ')));
}

// Qt's dialog asks for the size of a small desktop window, which the narrow main window squeezes
// further: names cut after a few letters beside a sidebar of places. It asks for room to list files
// (the window bounds it), and where the window is narrow the list takes the whole width, the folder
// field and its buttons above it still lead to every place the sidebar named.
class RoomyFileDialog : public QFileDialog {
public:
    QSize sizeHint() const override { return {kWide, 620}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QFileDialog::resizeEvent(event);
        const bool roomy = width() >= kSidebarFrom;
        if (auto* sidebar = findChild<QWidget*>(QStringLiteral("sidebar")))
            sidebar->setVisible(roomy);
        // Name and date are what a user picks a backup or a profile by; size and type give way.
        if (auto* details = findChild<QTreeView*>(QStringLiteral("treeView"))) {
            details->header()->setSectionHidden(kSizeColumn, !roomy);
            details->header()->setSectionHidden(kTypeColumn, !roomy);
        }
    }

private:
    static constexpr int kWide = 760;
    static constexpr int kSidebarFrom = 560;
    static constexpr int kSizeColumn = 1;
    static constexpr int kTypeColumn = 2;
};

QFileDialog* makeDialog(const FileDialogRequest& request)
{
    auto* dialog = new RoomyFileDialog;
    dialog->setObjectName(QString::fromLatin1(FileDialogs::kName));
    // Drawn inside the window like every other dialog of the program; a platform dialog would be a
    // window of its own.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    if (!request.title.isEmpty())
        dialog->setWindowTitle(request.title);
    dialog->setDirectory(request.folder.isEmpty() ? lastFolder() : request.folder);
    switch (request.kind) {
        case FileDialogRequest::Kind::openFile:
            dialog->setFileMode(QFileDialog::ExistingFile);
            dialog->setAcceptMode(QFileDialog::AcceptOpen);
            break;
        case FileDialogRequest::Kind::openFolder:
            dialog->setFileMode(QFileDialog::Directory);
            dialog->setOption(QFileDialog::ShowDirsOnly);
            dialog->setAcceptMode(QFileDialog::AcceptOpen);
            break;
        case FileDialogRequest::Kind::saveFile:
            dialog->setFileMode(QFileDialog::AnyFile);
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            break;
    }
    if (!request.extensions.isEmpty())
        dialog->setNameFilter(nameFilterOf(request.extensions));
    if (!request.suggestedName.isEmpty())
        dialog->selectFile(request.suggestedName);
    return dialog;
}

}  // namespace

QCoro::Task<std::optional<QString>> FileDialogs::show(PageContext context, FileDialogRequest request)
{
    if (!context.mounted() || !context.navigator())
        co_return std::nullopt;
    QFileDialog* dialog = makeDialog(request);
    // Connected before the route's own handler, which lets the dialog go: the choice is taken while the
    // dialog still has it.
    auto chosen = std::make_shared<std::optional<QString>>();
    const bool folderMode = request.kind == FileDialogRequest::Kind::openFolder;
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, chosen, folderMode](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result != QDialog::Accepted || files.isEmpty() || files.constFirst().isEmpty())
            return;
        *chosen = QDir::cleanPath(files.constFirst());
        lastFolder() = folderMode ? **chosen : QFileInfo(**chosen).absolutePath();
    });
    auto shown = context.navigator()->pushDialog(dialog, QString::fromLatin1(kName), context.screen());
    co_await std::move(shown);
    co_return *chosen;
}

QCoro::Task<std::optional<QString>> FileDialogs::openFile(PageContext context, QString title,
                                                          QStringList extensions)
{
    return show(context, {.kind = FileDialogRequest::Kind::openFile,
                          .title = std::move(title),
                          .extensions = std::move(extensions)});
}

QCoro::Task<std::optional<QString>> FileDialogs::openFolder(PageContext context, QString title)
{
    return show(context, {.kind = FileDialogRequest::Kind::openFolder, .title = std::move(title)});
}

QCoro::Task<std::optional<QString>> FileDialogs::saveFile(PageContext context, QString title,
                                                          QString suggestedName, QStringList extensions)
{
    return show(context, {.kind = FileDialogRequest::Kind::saveFile,
                          .title = std::move(title),
                          .extensions = std::move(extensions),
                          .suggestedName = std::move(suggestedName)});
}
