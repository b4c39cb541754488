#include "core/vpn_service/recomputable_file.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/file_utils.h"

std::optional<QString> writeRecomputableFile(const QString& path, const QByteArray& bytes)
{
    const QString beside = path + QStringLiteral(".new");
    QFile file(beside);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return FileUtils::ioErrorText(QStringLiteral("open"), file);
    file.setPermissions(FileUtils::kOwnerOnly);
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString error = FileUtils::ioErrorText(QStringLiteral("write"), file, bytes.size());
        file.close();
        QFile::remove(beside);
        return error;
    }
    file.close();
    if (std::rename(QFile::encodeName(beside).constData(), QFile::encodeName(path).constData()) != 0) {
        const int cause = errno;
        const QString error =
            QStringLiteral("write %1 failed: %2").arg(path, QString::fromLocal8Bit(strerror(cause)));
        QFile::remove(beside);
        return error;
    }
    return std::nullopt;
}
