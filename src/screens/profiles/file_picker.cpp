#include "screens/profiles/file_picker.h"

#include <QFileInfo>

#include "ui/file_dialogs.h"

QCoro::Task<std::optional<QString>> FilePicker::pickFile(QWidget* parent, QStringList extensions)
{
    if (pickForTest_) {
        auto picked = pickForTest_(parent, extensions);
        co_return co_await std::move(picked);
    }
    auto picked = FileDialogs::openFile(PageContext::of(parent), QString(), std::move(extensions));
    co_return co_await std::move(picked);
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
