#include "stores/store_file.h"

#include "foundation/clock.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <QFile>
#include <QFileInfo>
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FileUtils::ioErrorText(QStringLiteral("open"), file);
    if (file.size() > kMaxStoreBytes)
        return QStringLiteral("the file is larger than %1 MB (%2 bytes); it was not read")
            .arg(kMaxStoreBytes / (1024 * 1024))
            .arg(file.size());
    content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return FileUtils::ioErrorText(QStringLiteral("read"), file);
    return std::nullopt;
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

QString StoreFile::copyAside(const QString& path)
{
    if (path.isEmpty() || !QFile::exists(path))
        return {};
    const QString stamp = Clock::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".broken-") + stamp;
    for (int n = 2; QFile::exists(target); ++n)
        target = path + QStringLiteral(".broken-") + stamp + QStringLiteral("-") + QString::number(n);
    if (!QFile::copy(path, target))
        return {};
    QFile::setPermissions(target, FileUtils::kOwnerOnly);
    return target;
}

std::optional<QString> StoreFile::write(const Json& json, const QString& operation)
{
    setAsideIfDamaged(operation);
    return FileUtils::writeJsonStore(path(), json);
}

QCoro::Task<std::optional<QString>> StoreFile::writeInBackground(Json json, QString operation)
{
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

QCoro::Task<std::optional<QString>> StoreFile::writeInBackground(std::function<QByteArray()> encode,
                                                                 QString operation, qint64 expectedBytes)
{
    setAsideIfDamaged(operation);
    const QString target = path();
    if (std::max(QFileInfo(target).size(), expectedBytes) < kWorkerThreshold)
        co_return FileUtils::writeJsonStoreText(target, encode());
    auto work = [target, encode = std::move(encode)] {
        return FileUtils::writeJsonStoreText(target, encode());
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
