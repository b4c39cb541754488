#include "core/vpn_service/recomputable_file.h"

#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/file_utils.h"

namespace {

// Whether `path` is this user's own plain file, readable by nobody else, holding exactly `bytes`.
bool alreadyHolds(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (!info.isFile() || info.isSymLink() || info.size() != bytes.size() || info.ownerId() != ::geteuid() ||
        (info.permissions() & others))
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
}

}  // namespace

std::optional<QString> writeRecomputableFile(const QString& path, const QByteArray& bytes)
{
    // Each connect writes "service.json" anew, mostly as it was. A rename over the old file also has
    // the file system start writing the new one out at once, which waits behind a busy disk.
    if (alreadyHolds(path, bytes))
        return std::nullopt;
    const QString beside = path + QStringLiteral(".new");
    // The file holds the controller's secret: it is owner-only from the call that makes it, and a
    // leftover of a killed write (whatever its mode) is removed first rather than reused.
    QFile::remove(beside);
    QFile file(beside);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, FileUtils::kOwnerOnly))
        return FileUtils::ioErrorText(QStringLiteral("open"), file);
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
