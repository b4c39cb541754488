#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "foundation/json_utils.h"

class QLockFile;

// File operations that answer failures as values; none of them throws.
class FileUtils {
public:
    template <typename T>
    struct Peek {
        T content;
        bool truncated = false;
    };

    // Owner-only: the settings and stores hold passwords.
    static constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

    static constexpr QFileDevice::Permissions kOwnerOnlyDir =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

    // Every file and folder the process makes from now on is its user's alone, whatever umask it was
    // started with: this reaches the writers that take no mode (the databases, the archives, the web
    // view's caches) and the core service, which inherits it.
    static void ownerOnlyFromCreation();
    // Makes the missing folders of `path`, each owner-only as it is made; folders already there keep
    // their mode.
    static void createDir(const QString& path);
    // The same, and a folder already there that others may enter or write is narrowed to owner-only.
    // False when the folder cannot be had or narrowed.
    static bool ownerOnlyDir(const QString& path);
    static bool deletePath(const QString& path, bool recursive = false);
    static std::optional<QString> readAndDelete(const QString& path);
    // The first two bytes of a file (or the whole file when it is shorter), strictly decoded.
    static std::optional<Peek<QString>> readAsString(const QString& path);
    // False only for a non-empty file whose first character is not "{".
    static bool validJsonFile(const QString& path);
    static std::optional<Peek<QByteArray>> readAsUint8ListReverse(const QString& path);
    static std::optional<Peek<QString>> readAsStringReverse(const QString& path, qint64 byteCount);
    static QStringList recursionFile(const QString& folder, const QSet<QString>& extensions = {},
                                     bool recursive = false);
    static bool openDirectory(const QString& path);

    // Writes a store file: two-space indented JSON, flushed, read back and written once more when the
    // read-back does not look like an object. Absent on success, else the error text (a full disk gives
    // a text containing "errno = 112").
    static std::optional<QString> writeJsonStore(const QString& path, const Json& json);
    // The same for a store whose text is already made.
    static std::optional<QString> writeJsonStoreText(const QString& path, const QByteArray& text);
    // The same for a store too large to hold its text whole: `write` puts the text on the file piece by
    // piece (it may be called twice), adds what it gives to `offered`, and answers false once the file
    // took less than it was given. `expectedBytes` is the store's guess of its size; the failure texts
    // weigh the larger of it and what was offered against the room left on the disk.
    using StoreWriter = std::function<bool(QIODevice& file, qint64& offered)>;
    static std::optional<QString> writeJsonStoreStream(const QString& path, const StoreWriter& write,
                                                       qint64 expectedBytes);
    // True when the file already holds exactly what `writeJsonStore` would write for `json`.
    static bool holdsJsonStore(const QString& path, const Json& json);

    // Replaces the file's content with `bytes` (owner-only, flushed) through a temporary file beside it;
    // a folder that refuses one fails the write. The previous content survives every failed write of a
    // regular file. Absent on success, else the error text.
    static std::optional<QString> writeBytes(const QString& path, const QByteArray& bytes);
    // The same with the content put on the file by `write`; `bytes` is its expected size.
    static std::optional<QString> writeBytes(const QString& path, const StoreWriter& write, qint64 bytes);

    // The error text of a failed operation on `file`; a full disk is named with `diskFullText`. A write
    // names the bytes it still had to write, so a short write on a full volume is known as one.
    static QString ioErrorText(const QString& operation, const QFileDevice& file, qint64 pendingBytes = 0);

    // What a failure text says when the disk is full: the words for the user and the number by which the
    // disk-full road knows it ("errno = 112").
    static QString diskFullText();
    // True when a failure writing at `path` came from a full disk or an exhausted quota: the system's own
    // words for ENOSPC or EDQUOT in `errorText`, or less room left on the volume than `neededBytes`
    // or a few blocks, whichever is more.
    static bool isDiskFull(const QString& path, const QString& errorText, qint64 neededBytes = 0);
    // `text` followed by `diskFullText` when `isDiskFull` and the text does not say so already.
    static QString namingDiskFull(const QString& text, const QString& path, qint64 neededBytes = 0);

    // The whole file, unless it is larger than `maxBytes`, which is refused before anything is read.
    // Absent on success, else the error text of the failed open or read or of the size.
    static std::optional<QString> readCapped(const QString& path, qint64 maxBytes, QByteArray& content);

    // Strict UTF-8: absent when `bytes` is not valid UTF-8.
    static std::optional<QString> decodeUtf8Strict(const QByteArray& bytes);

    // Removes the lock file of `lock` when a kill cut it short: it names no holder, and no process holds
    // it. True when it was removed. A living holder writes its details in the same call that makes the
    // file, and a lock without them would otherwise be waited for until it ages out.
    static bool removeLockCutShort(QLockFile& lock);
};
