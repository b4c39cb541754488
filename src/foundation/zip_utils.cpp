/*
 * Packs files, folders and in-memory texts into zip archives through QuaZip, and lists or extracts
 * such archives. Both writing paths end in addMember, which streams one member at a time. Reading
 * starts with openArchive, which yields the member list; extraction then has plan settle every
 * refusal that can be known beforehand, and only after that makes folders and writes files. The
 * helpers hand back an error text or nothing, and the public methods wrap it for the caller. The
 * member size cap is the one piece of state they share.
 */
#include "foundation/zip_utils.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <quazip/quazipnewinfo.h>
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "foundation/conversions.h"
#include "foundation/file_utils.h"

namespace {

// Data is copied in pieces of this size, so memory use does not grow with the member.
constexpr qint64 kChunk = 64 * 1024;

// Returns a reference so that the test hooks can change the cap which plan and extractCurrent read
// on each check.
qint64& memberCap()
{
    static qint64 cap = ZipUtils::kMaxMemberBytes;
    return cap;
}

QString archiveError(const QString& what, int code)
{
    return QStringLiteral("%1 (zip error %2)").arg(what).arg(code);
}

// Adds one member holding the bytes read from `source`; absent on success.
std::optional<QString> addMember(QuaZip& zip, const QString& name, QIODevice& source,
                                 const QString& sourcePath = {})
{
    QuaZipFile out(&zip);
    // With a source path the member takes that file's modification time; a member packed from
    // memory gets the current time.
    const QuaZipNewInfo info = sourcePath.isEmpty() ? QuaZipNewInfo(name) : QuaZipNewInfo(name, sourcePath);
    if (!out.open(QIODevice::WriteOnly, info))
        return archiveError(QStringLiteral("cannot add ") + name, out.getZipError());
    // An empty chunk ends the loop both at the end of the data and on a read error, so the two are
    // told apart afterwards.
    for (QByteArray chunk = source.read(kChunk); !chunk.isEmpty(); chunk = source.read(kChunk)) {
        if (out.write(chunk) != chunk.size())
            return archiveError(QStringLiteral("cannot write ") + name, out.getZipError());
    }
    // Without this check a file that fails halfway would be stored cut short and reported as
    // packed. A QBuffer is no QFileDevice and passes by.
    if (auto* file = qobject_cast<QFileDevice*>(&source); file && file->error() != QFileDevice::NoError)
        return QStringLiteral("cannot read %1: %2").arg(sourcePath, file->errorString());
    // Closing writes out what the compressor still holds, so the member's final result is known
    // only after it.
    out.close();
    if (out.getZipError() != UNZ_OK)
        return archiveError(QStringLiteral("cannot finish ") + name, out.getZipError());
    return std::nullopt;
}

// The file is opened before the member is begun, so an unreadable file fails without starting an
// entry in the archive.
std::optional<QString> addFile(QuaZip& zip, const QString& name, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    return addMember(zip, name, file, path);
}

// For the folder /data/profiles, the file /data/profiles/a/b.yaml becomes the member
// profiles/a/b.yaml. Only files are visited, so an empty subfolder leaves no trace, while files
// behind linked folders are packed too.
std::optional<QString> addFolder(QuaZip& zip, const QString& folder, const QString& archivePath)
{
    const QDir dir(folder);
    const QString prefix = QFileInfo(folder).fileName() + QLatin1Char('/');
    const QString archiveAbsolute = QFileInfo(archivePath).absoluteFilePath();
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QString path = it.next();
        // An archive written inside the folder it packs must not pack itself.
        if (QFileInfo(path).absoluteFilePath() == archiveAbsolute)
            continue;
        if (auto error = addFile(zip, prefix + dir.relativeFilePath(path), path))
            return error;
    }
    return std::nullopt;
}

// Hidden and system entries count, so a folder with nothing but a dotfile is still packed.
bool folderHasEntries(const QString& folder)
{
    return !QDir(folder)
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
                .isEmpty();
}

std::optional<QString> writeArchive(const QStringList& paths, const QString& archivePath)
{
    QuaZip zip(archivePath);
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdCreate))
        return archiveError(QStringLiteral("cannot create ") + archivePath, zip.getZipError());
    std::optional<QString> error;
    // A path that is neither a file nor a non-empty folder falls through both branches and leaves
    // the error unset, which is how it is skipped.
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isFile())
            error = addFile(zip, info.fileName(), path);
        else if (info.isDir() && folderHasEntries(path))
            error = addFolder(zip, path, archivePath);
        if (error)
            break;
    }
    // The archive is closed after a failure as well, and the first error is kept because it names
    // the cause better than the close result would.
    zip.close();
    if (!error && zip.getZipError() != UNZ_OK)
        error = archiveError(QStringLiteral("cannot finish ") + archivePath, zip.getZipError());
    return error;
}

// One entry of the central directory. Its position in the list is the index by which extract later
// finds it again in the archive.
struct Member {
    QString name;
    bool folder = false;
    // The size the archive claims; extractCurrent counts the real bytes separately.
    qint64 declaredSize = 0;
};

// Reads the central directory; absent with `error` set when the archive cannot be decoded.
std::optional<QList<Member>> readDirectory(QuaZip& zip, QString& error)
{
    QList<Member> members;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info)) {
            error = archiveError(QStringLiteral("damaged archive entry"), zip.getZipError());
            return std::nullopt;
        }
        const bool folder = info.name.endsWith(QLatin1Char('/')) || info.name.endsWith(QLatin1Char('\\'));
        // The size is unsigned 64-bit in the archive. Without the clamp a value above LLONG_MAX
        // would turn negative and pass the cap check in plan.
        members.append({info.name, folder, qint64(qMin<quint64>(info.uncompressedSize, quint64(LLONG_MAX)))});
    }
    // goToNextFile returns false at the end and on damage alike; only the error code tells a
    // complete list from a broken one.
    if (zip.getZipError() != UNZ_OK) {
        error = archiveError(QStringLiteral("damaged archive"), zip.getZipError());
        return std::nullopt;
    }
    return members;
}

// The archive reader refuses an archive without members, which is only its end record.
bool isEmptyArchive(const QString& archivePath)
{
    constexpr qint64 kEndRecord = 22;
    QFile file(archivePath);
    // The end record may be followed by a comment of at most 65535 bytes, so files over 65557
    // bytes are ruled out before anything is read. The lower bound keeps the fixed offsets below
    // inside the array.
    if (file.size() < kEndRecord || file.size() > kEndRecord + 0xffff || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    // Zip numbers are little-endian: the bytes 02 01 read as 258.
    const auto u16 = [&](int at) { return quint8(bytes[at]) | (quint8(bytes[at + 1]) << 8); };
    // Both entry counts must be zero and the comment length must account for the rest of the file:
    // one of 25 bytes must declare a comment of 3.
    return bytes.startsWith(QByteArrayLiteral("PK\x05\x06")) && u16(8) == 0 && u16(10) == 0 &&
           u16(20) == bytes.size() - kEndRecord;
}

// For an empty archive this succeeds with an empty list while `zip` stays closed, so a caller must
// not move through `zip` unless the list has members.
std::optional<QList<Member>> openArchive(QuaZip& zip, const QString& archivePath, QString& error)
{
    if (!QFileInfo(archivePath).isFile()) {
        error = QStringLiteral("cannot open %1: no such file").arg(archivePath);
        return std::nullopt;
    }
    if (!zip.open(QuaZip::mdUnzip)) {
        if (isEmptyArchive(archivePath))
            return QList<Member>();
        error = archiveError(QStringLiteral("not a zip archive: ") + archivePath, zip.getZipError());
        return std::nullopt;
    }
    return readDirectory(zip, error);
}

// A member behind a link is skipped and extraction goes on; a folder that cannot be made ends it.
enum class FolderOutcome { ready, throughLink, failed };

// Makes the folders of `relative` below `root` one level at a time, so that a link already standing
// there never leads a write outside the target.
FolderOutcome makeFolders(const QString& root, const QString& relative)
{
    QString path = root;
    for (const QString& segment : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + segment;
        const QFileInfo info(path);
        // The link test comes before isDir, which follows links and would accept a link to a
        // folder elsewhere.
        if (info.isSymLink())
            return FolderOutcome::throughLink;
        if (info.isDir())
            continue;
        // This also fails when a plain file already stands under the folder's name.
        if (!QDir().mkdir(path, FileUtils::kOwnerOnlyDir))
            return FolderOutcome::failed;
    }
    return FolderOutcome::ready;
}

// Streams the current member into `destination`, never past the size cap.
std::optional<QString> extractCurrent(QuaZip& zip, const QString& name, const QString& destination)
{
    // Opens whichever member `zip` is positioned on; extract must have moved there first.
    QuaZipFile in(&zip);
    if (!in.open(QIODevice::ReadOnly))
        return archiveError(QStringLiteral("cannot read member ") + name, in.getZipError());
    QFile out(destination);
    // Restored stores hold passwords: owner-only when made, and a file already there is narrowed.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate, FileUtils::kOwnerOnly))
        return FileUtils::ioErrorText(QStringLiteral("write ") + destination, out);
    out.setPermissions(FileUtils::kOwnerOnly);
    qint64 written = 0;
    std::optional<QString> error;
    while (!error) {
        const QByteArray chunk = in.read(kChunk);
        if (chunk.isEmpty()) {
            if (in.getZipError() != UNZ_OK)
                error = archiveError(QStringLiteral("damaged member ") + name, in.getZipError());
            break;
        }
        // The bytes are counted before they are written, so the chunk that crosses the cap never
        // reaches the disk. With a cap of 100000 and full chunks, the first 65536 bytes are
        // written and the second chunk, making 131072, is refused.
        written += chunk.size();
        if (written > memberCap())
            error = QStringLiteral("member %1 is larger than %2").arg(name, SizeText::of(memberCap(), 0));
        else if (out.write(chunk) != chunk.size())
            error = FileUtils::ioErrorText(QStringLiteral("write ") + destination, out);
    }
    // The checksum is compared on closing, so a member that read without trouble can still prove
    // damaged here.
    in.close();
    if (!error && in.getZipError() != UNZ_OK)
        error = archiveError(QStringLiteral("damaged member ") + name, in.getZipError());
    // QFile buffers writes, and a full disk may show only when the buffer is flushed.
    if (!error && !out.flush())
        error = FileUtils::ioErrorText(QStringLiteral("write ") + destination, out);
    out.close();
    if (error)
        out.remove();
    return error;
}

// `index` is the member's position in the archive. Entries are planned in ascending order, which
// the forward-only walk in extract relies on.
struct Planned {
    int index = 0;
    QString relative;
    bool folder = false;
};

// Which members to extract, and where; the refusals that must come before anything is written.
std::optional<QList<Planned>> plan(const QList<Member>& members, const QSet<QString>& names, QString& error)
{
    QList<Planned> planned;
    QHash<QString, QString> byLowerCase;
    for (int i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        // The raw member name is compared in lower case, so `names` must hold lower-case entries:
        // "config.json" selects "Config.JSON".
        if (!names.isEmpty() && !names.contains(m.name.toLower()))
            continue;
        const auto relative = ZipUtils::safeMemberPath(m.name);
        if (!relative)
            continue;
        const QString lower = relative->toLower();
        const auto seen = byLowerCase.constFind(lower);
        // "A.txt" beside "a.txt" is refused, since a file system that ignores case would let one
        // replace the other. An exact repeat passes, and the later member overwrites the earlier.
        if (seen != byLowerCase.constEnd() && *seen != *relative) {
            error = QStringLiteral("the archive holds members whose names differ only in letter case: %1, %2")
                        .arg(*seen, *relative);
            return std::nullopt;
        }
        byLowerCase.insert(lower, *relative);
        // Refuses by the declared size while the target is still untouched; a member that declares
        // too little is stopped by the count in extractCurrent.
        if (!m.folder && m.declaredSize > memberCap()) {
            error = QStringLiteral("member %1 is larger than %2").arg(m.name, SizeText::of(memberCap(), 0));
            return std::nullopt;
        }
        planned.append({i, *relative, m.folder});
    }
    return planned;
}

std::optional<QString> extract(const QString& archivePath, const QString& targetDir,
                               const QSet<QString>& names)
{
    QuaZip zip(archivePath);
    QString error;
    const auto members = openArchive(zip, archivePath, error);
    if (!members)
        return error;
    const auto planned = plan(*members, names, error);
    if (!planned)
        return error;
    // With nothing to extract the target folder is not even created. An empty archive ends here
    // too, before its unopened `zip` would be used.
    if (planned->isEmpty())
        return std::nullopt;
    FileUtils::createDir(targetDir);
    if (!QFileInfo(targetDir).isDir())
        return QStringLiteral("cannot create folder ") + targetDir;
    // Resolved only once the folder exists, because canonicalFilePath is empty for a missing path.
    // Links in the target's own path are thereby followed once, and makeFolders rejects just those
    // below it.
    const QString root = QFileInfo(targetDir).canonicalFilePath();

    int index = 0;
    bool more = zip.goToFirstFile();
    for (const Planned& p : *planned) {
        // The archive is walked forward once. With members 0 and 3 planned, the first needs no
        // step and the second three.
        for (; more && index < p.index; ++index)
            more = zip.goToNextFile();
        if (!more)
            return archiveError(QStringLiteral("damaged archive"), zip.getZipError());
        const QString destination = root + QLatin1Char('/') + p.relative;
        const qsizetype slash = p.relative.lastIndexOf(QLatin1Char('/'));
        // "a/b/c.txt" needs the folder "a/b", "c.txt" needs none, and a folder member needs its
        // whole path.
        const QString folder = p.folder ? p.relative : (slash < 0 ? QString() : p.relative.left(slash));
        // Archives often leave out folder members: the folders a member needs are made on the way.
        const FolderOutcome made = makeFolders(root, folder);
        if (made == FolderOutcome::failed)
            return QStringLiteral("cannot create folder ") + root + QLatin1Char('/') + folder;
        if (made == FolderOutcome::throughLink || p.folder || QFileInfo(destination).isSymLink())
            continue;
        if (auto failed = extractCurrent(zip, (*members)[p.index].name, destination))
            return failed;
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> ZipUtils::safeMemberPath(const QString& memberName)
{
    QString name = memberName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Checked after the backslashes are turned, so a leading backslash or a network path counts as
    // absolute as well.
    if (name.startsWith(QLatin1Char('/')) || name.contains(QChar(0)))
        return std::nullopt;
    const QStringList segments = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& segment : segments) {
        // A drive such as "C:" is refused at any level, not just at the start.
        if (segment.size() >= 2 && segment[1] == QLatin1Char(':') && segment[0].isLetter())
            return std::nullopt;
    }
    // The dots are resolved before the check: "a/../b.txt" becomes "b.txt" and is accepted, while
    // "a/../../x" becomes "../x" and is refused.
    const QString clean = QDir::cleanPath(segments.join(QLatin1Char('/')));
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..") ||
        clean.startsWith(QLatin1String("../")))
        return std::nullopt;
    return clean;
}

QCoro::Task<std::optional<ReturnResultError>> ZipUtils::zip(QStringList paths, QString archivePath)
{
    // The archive is written beside its place under a name no listing of archives takes, owner-only
    // from its creation (it holds the stores' passwords), and renamed over the old one once complete:
    // a kill or a full disk never leaves a cut archive under the real name.
    const QString writing = archivePath + QStringLiteral(".writing");
    // Clears what an interrupted run left, as the exclusive creation below fails on an existing
    // file.
    FileUtils::deletePath(writing);
    std::optional<QString> error;
    {
        // The inner scope closes this handle before QuaZip opens the same path. QuaZip then
        // truncates the existing file, which keeps the permissions it was created with.
        QFile created(writing);
        if (!created.open(QIODevice::WriteOnly | QIODevice::NewOnly, FileUtils::kOwnerOnly))
            error = FileUtils::ioErrorText(QStringLiteral("create ") + writing, created);
    }
    if (!error)
        error = writeArchive(paths, writing);
    // std::rename is used since QFile::rename refuses to replace an existing file.
    if (!error &&
        std::rename(QFile::encodeName(writing).constData(), QFile::encodeName(archivePath).constData()) != 0)
        error = QStringLiteral("cannot create %1: %2")
                    .arg(archivePath, QString::fromLocal8Bit(std::strerror(errno)));
    if (error) {
        QFile::remove(writing);
        co_return ReturnResultError{FileUtils::namingDiskFull(*error, archivePath)};
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<ReturnResultError>> ZipUtils::unzip(QString archivePath, QString targetDir,
                                                              QSet<QString> names)
{
    if (auto error = extract(archivePath, targetDir, names))
        co_return ReturnResultError{FileUtils::namingDiskFull(*error, targetDir)};
    co_return std::nullopt;
}

QCoro::Task<ReturnResult<QStringList>> ZipUtils::list(QString archivePath)
{
    QuaZip zip(archivePath);
    QString error;
    const auto members = openArchive(zip, archivePath, error);
    if (!members)
        co_return ReturnResult<QStringList>::failure(error);
    QStringList names;
    for (const Member& m : *members) {
        // Names are given as stored in the archive, including those that unzip would skip.
        if (!m.folder)
            names.append(m.name);
    }
    co_return ReturnResult<QStringList>::success(names);
}

ReturnResult<QByteArray> ZipUtils::packTexts(const NamedTexts& contents)
{
    if (contents.isEmpty())
        return ReturnResult<QByteArray>::failure(QStringLiteral("no files to zip"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdCreate))
        return ReturnResult<QByteArray>::failure(
            archiveError(QStringLiteral("cannot create archive"), zip.getZipError()));
    for (const auto& [key, text] : contents) {
        // QBuffer keeps a pointer to the array, so `utf8` has to outlive `source`.
        QByteArray utf8 = text.toUtf8();
        QBuffer source(&utf8);
        source.open(QIODevice::ReadOnly);
        if (auto error = addMember(zip, QFileInfo(key).fileName(), source))
            return ReturnResult<QByteArray>::failure(*error);
    }
    // The central directory is written on closing; until then `bytes` is no complete archive.
    zip.close();
    if (zip.getZipError() != UNZ_OK)
        return ReturnResult<QByteArray>::failure(
            archiveError(QStringLiteral("cannot finish archive"), zip.getZipError()));
    return ReturnResult<QByteArray>::success(bytes);
}

// The texts are taken by value, so the coroutine holds its own copy.
QCoro::Task<ReturnResult<QByteArray>> ZipUtils::zipContentToBytes(NamedTexts contents)
{
    co_return packTexts(contents);
}

void ZipUtils::setMemberSizeCapForTest(qint64 bytes)
{
    memberCap() = bytes;
}

void ZipUtils::resetForTest()
{
    memberCap() = kMaxMemberBytes;
}
