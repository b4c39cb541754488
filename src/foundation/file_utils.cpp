#include "foundation/file_utils.h"

#include <sys/stat.h>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "foundation/conversions.h"
#include "foundation/error_reporter_utils.h"

void FileUtils::ownerOnlyFromCreation()
{
    ::umask(S_IRWXG | S_IRWXO);
}

void FileUtils::createDir(const QString& path)
{
    if (path.isEmpty())
        return;
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(absolute).isDir())
        return;
    // Level by level from the deepest one there, so no level exists for a moment with a wider mode.
    QStringList missing;
    for (QString level = absolute; !QFileInfo::exists(level);) {
        missing.prepend(level);
        const QString up = QFileInfo(level).absolutePath();
        if (up == level)
            break;
        level = up;
    }
    for (const QString& level : std::as_const(missing)) {
        if (!QDir().mkdir(level, kOwnerOnlyDir) && !QFileInfo(level).isDir())
            return;
    }
}

bool FileUtils::ownerOnlyDir(const QString& path)
{
    if (path.isEmpty())
        return false;
    createDir(path);
    const QFileInfo info(path);
    if (!info.isDir())
        return false;
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions mode = QFile::permissions(path);
    if (!(mode & others))
        return true;
    return QFile::setPermissions(path, (mode & ~others) | kOwnerOnlyDir);
}

bool FileUtils::deletePath(const QString& path, bool recursive)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // A link is removed itself; following it would delete what it points at.
    if (info.isSymLink())
        return QFile::remove(path);
    if (info.isDir()) {
        if (recursive)
            return QDir(path).removeRecursively();
        return QDir().rmdir(path);
    }
    if (info.exists())
        return QFile::remove(path);
    return true;
}

std::optional<QString> FileUtils::decodeUtf8Strict(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> FileUtils::readAndDelete(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    QFile f(path);
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    f.close();
    auto text = decodeUtf8Strict(bytes);
    if (!text || !QFile::remove(path))
        return std::nullopt;
    return text;
}

std::optional<FileUtils::Peek<QString>> FileUtils::readAsString(const QString& path)
{
    QFile f(path);
    if (path.isEmpty() || !f.exists() || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = f.size();
    const QByteArray bytes = f.read(2);
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    auto text = decodeUtf8Strict(bytes);
    if (!text)
        return std::nullopt;
    return Peek<QString>{*text, size >= 2};
}

bool FileUtils::validJsonFile(const QString& path)
{
    const auto peek = readAsString(path);
    if (!peek || peek->content.isEmpty())
        return true;
    return peek->content.startsWith(QLatin1Char('{'));
}

std::optional<FileUtils::Peek<QByteArray>> FileUtils::readAsUint8ListReverse(const QString& path)
{
    constexpr qint64 kTail = 1024;
    QFile f(path);
    if (path.isEmpty() || !f.exists() || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = f.size();
    if (size < kTail) {
        QByteArray all = f.readAll();
        if (f.error() != QFileDevice::NoError)
            return std::nullopt;
        return Peek<QByteArray>{all, false};
    }
    if (!f.seek(size - kTail))
        return std::nullopt;
    QByteArray tail = f.read(kTail);
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    return Peek<QByteArray>{tail, true};
}

std::optional<FileUtils::Peek<QString>> FileUtils::readAsStringReverse(const QString& path, qint64 byteCount)
{
    QFile f(path);
    if (path.isEmpty() || !f.exists() || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = f.size();
    if (size < byteCount) {
        auto text = decodeUtf8Strict(f.readAll());
        if (!text || f.error() != QFileDevice::NoError)
            return std::nullopt;
        return Peek<QString>{*text, false};
    }
    if (byteCount < 0 || !f.seek(size - byteCount))
        return std::nullopt;
    const QByteArray bytes = f.read(byteCount);
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    auto text = decodeUtf8Strict(bytes);
    if (!text)
        return std::nullopt;
    // The tail usually starts inside a line: drop that partial line.
    const qsizetype lineBreak = text->indexOf(QLatin1Char('\n'));
    if (lineBreak >= 0)
        text->remove(0, lineBreak + 1);
    return Peek<QString>{*text, true};
}

QStringList FileUtils::recursionFile(const QString& folder, const QSet<QString>& extensions, bool recursive)
{
    QStringList out;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        const QString file = it.next();
        if (!extensions.isEmpty()) {
            const QString suffix = it.fileInfo().suffix();
            if (suffix.isEmpty() || !extensions.contains(QLatin1Char('.') + suffix))
                continue;
        }
        out << file;
    }
    return out;
}

bool FileUtils::openDirectory(const QString& path)
{
    if (path.isEmpty())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString FileUtils::diskFullText()
{
    return QStringLiteral("the disk is full (errno = 112)");
}

namespace {

// Less room than this left on a volume is a full one for a write that says nothing better: a small file
// (a lock, a journal) fails there for want of a block.
constexpr qint64 kFullVolumeBytes = 64 * 1024;

// The folder that holds `path`, or the nearest one above it that exists.
QString existingFolderOf(const QString& path)
{
    QFileInfo info(path);
    QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    while (!folder.isEmpty() && !QFileInfo::exists(folder)) {
        const QString up = QFileInfo(folder).absolutePath();
        if (up == folder)
            break;
        folder = up;
    }
    return folder;
}

}  // namespace

bool FileUtils::isDiskFull(const QString& path, const QString& errorText, qint64 neededBytes)
{
    // Qt's error strings are the system's own words for the error number.
    for (const int code : {ENOSPC, EDQUOT}) {
        if (errorText.contains(QString::fromLocal8Bit(std::strerror(code))))
            return true;
    }
    if (errorText.contains(QLatin1String("errno = 112")))
        return true;
    if (path.isEmpty())
        return false;
    const QStorageInfo volume(existingFolderOf(path));
    if (!volume.isValid() || volume.bytesAvailable() < 0)
        return false;
    return volume.bytesAvailable() < std::max(neededBytes, kFullVolumeBytes);
}

QString FileUtils::namingDiskFull(const QString& text, const QString& path, qint64 neededBytes)
{
    if (text.contains(QLatin1String("errno = 112")) || !isDiskFull(path, text, neededBytes))
        return text;
    return text + QStringLiteral(": ") + diskFullText();
}

QString FileUtils::ioErrorText(const QString& operation, const QFileDevice& file, qint64 pendingBytes)
{
    // Qt reports ENOSPC as a resource error only when the failing call itself set it; a short write or a
    // buffered flush that ran into a full disk often comes back as an unknown error. What is left on the
    // volume tells which it was.
    const QString text =
        QStringLiteral("%1 %2 failed: %3").arg(operation, file.fileName(), file.errorString());
    if (file.error() == QFileDevice::ResourceError)
        return text + QStringLiteral(": ") + diskFullText();
    return namingDiskFull(text, pendingBytes > 0 ? file.fileName() : QString(), pendingBytes);
}

std::optional<QString> FileUtils::readCapped(const QString& path, qint64 maxBytes, QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ioErrorText(QStringLiteral("open"), file);
    if (file.size() > maxBytes)
        return QStringLiteral("the file is larger than %1 (%2); it was not read")
            .arg(SizeText::of(maxBytes, 0), SizeText::of(file.size()));
    content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return ioErrorText(QStringLiteral("read"), file);
    return std::nullopt;
}

namespace {

// Writes a text already made, whole.
FileUtils::StoreWriter wholeTextWriter(const QByteArray& bytes)
{
    return [&bytes](QIODevice& file, qint64& offered) {
        offered += bytes.size();
        return file.write(bytes) == bytes.size();
    };
}

}  // namespace

std::optional<QString> FileUtils::writeBytes(const QString& path, const QByteArray& bytes)
{
    return writeBytes(path, wholeTextWriter(bytes), bytes.size());
}

std::optional<QString> FileUtils::writeBytes(const QString& path, const StoreWriter& write, qint64 bytes)
{
    if (path.isEmpty())
        return QStringLiteral("write failed: empty path");
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        // Not a regular file (a device or a pipe): nothing to replace atomically, write straight in.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return ioErrorText(QStringLiteral("open"), f);
        qint64 offered = 0;
        if (!write(f, offered) || !f.flush())
            return ioErrorText(QStringLiteral("write"), f, std::max(bytes, offered));
        return std::nullopt;
    }
    // The new content goes to a temporary file beside the old one that replaces it only once it is
    // complete and on disk. A folder that refuses the temporary file fails the save: writing in place
    // instead would leave an empty or torn store behind after a kill or a full disk.
    QSaveFile f(path);
    f.setDirectWriteFallback(false);
    if (!f.open(QIODevice::WriteOnly))
        return ioErrorText(QStringLiteral("open"), f);
    f.setPermissions(kOwnerOnly);
    qint64 offered = 0;
    if (!write(f, offered) || !f.flush()) {
        const QString error = ioErrorText(QStringLiteral("write"), f, std::max(bytes, offered));
        f.cancelWriting();
        return error;
    }
    if (!f.commit())
        return ioErrorText(QStringLiteral("write"), f, std::max(bytes, offered));
    QFile::setPermissions(path, kOwnerOnly);
    return std::nullopt;
}

std::optional<QString> FileUtils::writeJsonStore(const QString& path, const Json& json)
{
    return writeJsonStoreText(path, JsonUtils::dump(json, 2));
}

bool FileUtils::holdsJsonStore(const QString& path, const Json& json)
{
    const QByteArray text = JsonUtils::dump(json, 2);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.size() == text.size() && file.readAll() == text;
}

std::optional<QString> FileUtils::writeJsonStoreText(const QString& path, const QByteArray& text)
{
    return writeJsonStoreStream(path, wholeTextWriter(text), text.size());
}

std::optional<QString> FileUtils::writeJsonStoreStream(const QString& path, const StoreWriter& write,
                                                       qint64 expectedBytes)
{
    if (auto error = writeBytes(path, write, expectedBytes))
        return error;
    if (!validJsonFile(path))
        return writeBytes(path, write, expectedBytes);
    return std::nullopt;
}

bool FileUtils::removeLockCutShort(QLockFile& lock)
{
    qint64 pid = 0;
    QString host;
    QString app;
    if (lock.getLockInfo(&pid, &host, &app))
        return false;
    // Takes the file's system lock before it unlinks, so a holder that lives keeps it.
    return lock.removeStaleLockFile();
}
