#include "stores/store_file.h"

#include "foundation/clock.h"
#include "foundation/error_reporter_utils.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <nlohmann/json.hpp>

StoreFile::StoreFile(PathSource path) : path_(path)
{
}
StoreFile::~StoreFile() = default;
StoreFile::StoreFile(StoreFile&&) noexcept = default;
StoreFile& StoreFile::operator=(StoreFile&&) noexcept = default;

std::optional<QString> StoreFile::readBytes(const QString& path, QByteArray& content)
{
    return FileUtils::readCapped(path, maxStoreBytes(), content);
}

std::optional<QString> StoreFile::parseJson(const QByteArray& content, std::optional<Json>& json)
{
    // Every save replaces the file whole, so an empty store was emptied by something else (a crash of
    // another writer, a full disk): damage like any other, to be kept aside, never "no data".
    if (content.isEmpty())
        return QStringLiteral("the file is empty");
    // The parser refuses ill-formed UTF-8 itself; only a text it refused is decoded to name the fault,
    // which spares a large store a full decode.
    QString parseError;
    json = JsonUtils::parse(content, &parseError);
    if (json)
        return std::nullopt;
    if (!FileUtils::decodeUtf8Strict(content))
        return QStringLiteral("the file is not valid UTF-8");
    return parseError;
}

std::optional<QString> StoreFile::readJson(const QString& path, std::optional<Json>& json)
{
    QByteArray content;
    if (auto error = readBytes(path, content))
        return error;
    return parseJson(content, json);
}

namespace {

QList<std::pair<QString, QString>>& heldRegistry()
{
    static QList<std::pair<QString, QString>> held;
    return held;
}

QString heldText(const QString& path, const QString& reason)
{
    return path + QStringLiteral(" was not loaded (") + reason +
           QStringLiteral("); it is kept as it is and nothing is saved over it");
}

QString asideName(const QString& path)
{
    const QString stamp = Clock::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".broken-") + stamp;
    for (int n = 2; QFile::exists(target); ++n)
        target = path + QStringLiteral(".broken-") + stamp + QStringLiteral("-") + QString::number(n);
    return target;
}

}  // namespace

std::optional<QString> StoreFile::readStore(QByteArray& content)
{
    std::optional<QString> error = readBytes(path(), content);
    if (error)
        hold(*error);
    return error;
}

std::optional<QString> StoreFile::readStoreJson(std::optional<Json>& json)
{
    QByteArray content;
    if (auto error = readStore(content))
        return error;
    return parseJson(content, json);
}

void StoreFile::hold(const QString& reason)
{
    const QString file = path();
    for (auto& [heldPath, why] : heldRegistry()) {
        if (heldPath == file) {
            why = reason;
            return;
        }
    }
    Log::w(heldText(file, reason));
    heldRegistry().append({file, reason});
}

bool StoreFile::held() const
{
    const QString file = path();
    for (const auto& entry : heldRegistry())
        if (entry.first == file)
            return true;
    return false;
}

QList<std::pair<QString, QString>> StoreFile::heldFiles()
{
    return heldRegistry();
}

std::optional<QString> StoreFile::setAsideHeld(const QString& path)
{
    const QString moved = moveAside(path);
    if (moved.isEmpty() && QFile::exists(path))
        return std::nullopt;
    releaseHeld(path);
    Log::w(QStringLiteral("StoreFile set the unread ") + path + QStringLiteral(" aside as ") + moved);
    return moved;
}

void StoreFile::releaseHeld(const QString& path)
{
    heldRegistry().removeIf([&](const auto& entry) { return entry.first == path; });
}

namespace {

qint64& maxStoreBytesSlot()
{
    static qint64 bytes = StoreFile::kMaxStoreBytes;
    return bytes;
}

}  // namespace

qint64 StoreFile::maxStoreBytes()
{
    return maxStoreBytesSlot();
}

void StoreFile::setMaxStoreBytesForTest(qint64 bytes)
{
    maxStoreBytesSlot() = bytes;
}

void StoreFile::resetForTest()
{
    heldRegistry().clear();
    maxStoreBytesSlot() = kMaxStoreBytes;
}

namespace {

// When this run began: a temporary file older than it belongs to a run that ended.
const QDateTime kRunStarted = QDateTime::currentDateTimeUtc();

bool leftByEarlierRun(const QFileInfo& file)
{
    return file.isFile() && !file.isSymLink() && file.lastModified().toUTC() < kRunStarted;
}

// The temporary names the program's own writes use.
bool isSaveTemporary(const QString& name)
{
    // An atomic save writes "<file>.XXXXXX" beside the file it replaces.
    static const QRegularExpression save(QStringLiteral("\\A.+\\.(json|zip)\\.[A-Za-z0-9]{6}\\z"));
    return save.match(name).hasMatch();
}

// Beside the stores only the temporaries of the program's own files: a name of that form may be the
// user's own copy of something else.
bool isStoreTemporary(const QString& name)
{
    if (!isSaveTemporary(name))
        return false;
    const QString target = name.chopped(7);
    for (const QString& own :
         {PathUtils::settingFilePath(), PathUtils::subscribeFilePath(), PathUtils::subscribeUseFilePath(),
          PathUtils::diversionGroupFilePath(), PathUtils::storageFilePath(),
          PathUtils::remoteConfigFilePath(), PathUtils::remoteISPConfigFilePath(),
          PathUtils::autoUpdateFilePath(), PathUtils::noticeFilePath(), PathUtils::ispNoticeFilePath()}) {
        if (QFileInfo(own).fileName() == target)
            return true;
    }
    return false;
}

bool isCacheTemporary(const QString& name)
{
    // A profile download's body (a random id, and its own atomic save), an upload on its way in, the
    // atomic save of a downloaded archive.
    static const QRegularExpression body(QStringLiteral(
        "\\A[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}(\\.[A-Za-z0-9]{6})?\\z"));
    static const QRegularExpression upload(QStringLiteral("\\Alan-upload-[A-Za-z0-9]{6}\\z"));
    return isSaveTemporary(name) || body.match(name).hasMatch() || upload.match(name).hasMatch();
}

int removeMatching(const QString& folder, bool (*matches)(const QString&))
{
    int removed = 0;
    const QDir dir(folder);
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!matches(file.fileName()) || !leftByEarlierRun(file))
            continue;
        if (QFile::remove(file.filePath())) {
            ++removed;
            Log::i(QStringLiteral("StoreFile removed the leftover ") + file.filePath());
        }
    }
    return removed;
}

}  // namespace

int StoreFile::removeLeftoverTemporaries()
{
    const QString profile = PathUtils::profileDir();
    if (profile.isEmpty())
        return 0;
    int removed = removeMatching(profile, &isStoreTemporary);
    removed += removeMatching(PathUtils::cacheDir(), &isCacheTemporary);
    return removed;
}

void StoreFile::reportFailure(const QString& error) const
{
    if (held())
        return;
    ErrorReporterUtils::reportSaveFailure(path(), error);
}

void StoreFile::setAsideIfDamaged(const QString& operation)
{
    if (!needsSetAside_)
        return;
    needsSetAside_ = false;
    const QString file = path();
    const QString copy = copyAside(file);
    if (copy.isEmpty())
        Log::w(operation + QStringLiteral(" could not keep a copy of ") + file);
    else
        Log::w(operation + QStringLiteral(" kept the unreadable file as ") + copy);
}

namespace {

// Puts the file under a fresh ".broken-" name by copying or moving it; the new path, or empty text.
QString putAside(const QString& path, bool (*put)(const QString&, const QString&))
{
    if (path.isEmpty() || !QFile::exists(path))
        return {};
    const QString target = asideName(path);
    if (!put(path, target))
        return {};
    QFile::setPermissions(target, FileUtils::kOwnerOnly);
    return target;
}

}  // namespace

QString StoreFile::copyAside(const QString& path)
{
    return putAside(path, [](const QString& from, const QString& to) { return QFile::copy(from, to); });
}

QString StoreFile::heldRefusal() const
{
    const QString file = path();
    for (const auto& [heldPath, why] : heldRegistry())
        if (heldPath == file)
            return heldText(file, why);
    return heldText(file, QString());
}

QString StoreFile::moveAside(const QString& path)
{
    return putAside(path, [](const QString& from, const QString& to) { return QFile::rename(from, to); });
}

std::optional<QString> StoreFile::write(const Json& json, const QString& operation)
{
    if (held())
        return heldRefusal();
    setAsideIfDamaged(operation);
    return FileUtils::writeJsonStore(path(), json);
}

QCoro::Task<std::optional<QString>> StoreFile::writeInBackground(Json json, QString operation)
{
    if (held())
        co_return heldRefusal();
    setAsideIfDamaged(operation);
    const QString target = path();
    // The byte count of the text to come is not known before encoding; the last written size is a
    // good guide to which side of the line a store is.
    if (QFileInfo(target).size() < kWorkerThreshold)
        co_return FileUtils::writeJsonStore(target, json);
    auto work = [target, json = std::move(json)] { return FileUtils::writeJsonStore(target, json); };
    QFuture<std::optional<QString>> written = QtConcurrent::run(std::move(work));
    co_return co_await written;
}

QCoro::Task<std::optional<QString>> StoreFile::writeInBackground(FileUtils::StoreWriter write,
                                                                 QString operation, qint64 expectedBytes)
{
    if (held())
        co_return heldRefusal();
    setAsideIfDamaged(operation);
    const QString target = path();
    if (std::max(QFileInfo(target).size(), expectedBytes) < kWorkerThreshold)
        co_return FileUtils::writeJsonStoreStream(target, write, expectedBytes);
    auto work = [target, write = std::move(write), expectedBytes] {
        return FileUtils::writeJsonStoreStream(target, write, expectedBytes);
    };
    QFuture<std::optional<QString>> written = QtConcurrent::run(std::move(work));
    co_return co_await written;
}

QCoro::Task<> StoreFile::save(Job job)
{
    if (saving_) {
        again_ = true;
        if (!nextRunDone_) {
            nextRunDone_ = std::make_unique<QTimer>();
            nextRunDone_->setSingleShot(true);
        }
        co_await qCoro(nextRunDone_.get(), &QTimer::timeout);
        co_return;
    }
    saving_ = true;
    do {
        again_ = false;
        // The callers that asked while the previous run wrote are served by this run.
        std::unique_ptr<QTimer> done = std::move(nextRunDone_);
        co_await job();
        if (!again_)
            saving_ = false;
        if (done) {
            QTimer* timer = done.release();
            QObject::connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
            timer->start(0);
        }
    } while (saving_);
}
