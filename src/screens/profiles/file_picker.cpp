#include "screens/profiles/file_picker.h"

#include <qcoro/qcorosignal.h>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

QCoro::Task<std::optional<QString>> FilePicker::pickFile(QWidget* parent, QStringList extensions)
{
    if (pickForTest_) {
        auto picked = pickForTest_(parent, extensions);
        co_return co_await std::move(picked);
    }
    QStringList patterns;
    for (const QString& extension : extensions)
        patterns << QStringLiteral("*.") + extension;
    QPointer<QFileDialog> dialog = new QFileDialog(parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(patterns.join(QLatin1Char(' ')));
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().first();
}

QString FilePicker::extensionOf(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

void FilePicker::setPickForTest(Pick pick)
{
    pickForTest_ = std::move(pick);
}

void FilePicker::resetForTest()
{
    pickForTest_ = nullptr;
}
