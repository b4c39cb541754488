#include "stores/store_restore.h"

#include "foundation/file_utils.h"
#include "foundation/json_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

constexpr const char* kStateReplacing = "replacing";
constexpr const char* kStateCommitted = "committed";
const QString kLockName = QStringLiteral("restore.lock");
const QString kKeptSuffix = QStringLiteral(".old");

// One journal entry as a start reads it back.
struct JournalEntry {
    QString staged;  // the new file in the staging folder
    QString store;   // the store in the profile directory
    QString kept;    // where the old file waits until the step is committed
    bool hadOld = false;
};

QByteArray journalText(const char* state, const QList<JournalEntry>& entries, const QDir& staging)
{
    Json stores = Json::array();
    for (const JournalEntry& e : entries)
        stores.push_back(Json{{"staged", staging.relativeFilePath(e.staged)},
                              {"store", QFileInfo(e.store).fileName()},
                              {"hadOld", e.hadOld}});
    return JsonUtils::dump(Json{{"state", state}, {"stores", std::move(stores)}}, 2);
}

// Replaces `to` by `from` in one step (rename(2) replaces an existing target atomically).
bool renameOver(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// A second name for the old file, so the store is never missing while the new one moves in; a copy
// where the volume has no hard links.
bool keepOld(const QString& store, const QString& kept)
{
    QFile::remove(kept);
    if (::link(QFile::encodeName(store).constData(), QFile::encodeName(kept).constData()) == 0)
        return true;
    return QFile::copy(store, kept);
}

// Puts every old file back and takes away every new one that had no old file; safe to run again after
// a kill part-way, since each entry's files tell how far it got.
void rollBack(const QList<JournalEntry>& entries)
{
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        const JournalEntry& e = entries[i];
        if (QFile::exists(e.kept)) {
            if (!renameOver(e.kept, e.store))
                Log::w(QStringLiteral("StoreRestore could not put back ") + e.store);
        } else if (!e.hadOld && !QFile::exists(e.staged)) {
            QFile::remove(e.store);
        }
    }
}

std::optional<Json> readJournal(const QDir& staging)
{
    QByteArray content;
    if (FileUtils::readCapped(staging.filePath(QString::fromLatin1(StoreRestore::kJournalName)), 1024 * 1024,
                              content))
        return std::nullopt;
    std::optional<Json> json = JsonUtils::parse(content);
    if (!json || !json->is_object())
        return std::nullopt;
    return json;
}

QList<JournalEntry> entriesOf(const Json& journal, const QDir& staging, const QDir& profile)
{
    QList<JournalEntry> entries;
    const auto stores = journal.find("stores");
    if (stores == journal.end() || !stores->is_array())
        return entries;
    for (const Json& item : *stores) {
        if (!item.is_object())
            continue;
        // Names only: a journal never points outside its own two folders.
        const QString staged = QFileInfo(JsonUtils::str(item, "staged")).fileName();
        const QString store = QFileInfo(JsonUtils::str(item, "store")).fileName();
        if (staged.isEmpty() || store.isEmpty())
            continue;
        entries.append({staging.filePath(staged), profile.filePath(store),
                        staging.filePath(store + kKeptSuffix), JsonUtils::boolean(item, "hadOld")});
    }
    return entries;
}

QString stagingPattern()
{
    return QFileInfo(PathUtils::restoreStagingTemplate())
        .fileName()
        .replace(QStringLiteral("XXXXXX"), QStringLiteral("*"));
}

}  // namespace

StoreRestore::StoreRestore()
{
    staging_ = std::make_unique<QTemporaryDir>(PathUtils::restoreStagingTemplate());
    const QString profile = PathUtils::profileDir();
    if (!staging_->isValid()) {
        error_ =
            FileUtils::namingDiskFull(QStringLiteral("restore failed: cannot create ") + staging_->path() +
                                          QStringLiteral(": ") + staging_->errorString(),
                                      profile);
        return;
    }
    lock_ = std::make_unique<QLockFile>(QDir(staging_->path()).filePath(kLockName));
    lock_->setStaleLockTime(0);
    // The lock is a file of a few bytes: on a full disk it is the first thing that cannot be written.
    if (!lock_->tryLock(0))
        error_ = FileUtils::namingDiskFull(QStringLiteral("restore failed: cannot lock ") + staging_->path(),
                                           profile);
}

StoreRestore::~StoreRestore()
{
    lock_.reset();
    staging_.reset();
}

QString StoreRestore::stagingPath() const
{
    return staging_ ? staging_->path() : QString();
}

std::optional<QString> StoreRestore::replace(const QList<Member>& members)
{
    if (error_)
        return error_;
    const QDir staging(staging_->path());
    const QDir profile(PathUtils::profileDir());
    QList<JournalEntry> entries;
    for (const Member& m : members) {
        const QString store = profile.filePath(m.storeName);
        entries.append({staging.filePath(m.stagedName), store, staging.filePath(m.storeName + kKeptSuffix),
                        QFile::exists(store)});
    }
    const QString journal = staging.filePath(QString::fromLatin1(kJournalName));
    // Written before anything moves: a kill from here on finds what to put back.
    if (auto failed = FileUtils::writeBytes(journal, journalText(kStateReplacing, entries, staging)))
        return QStringLiteral("restore failed: ") + *failed;
    for (const JournalEntry& e : entries) {
        if (e.hadOld && !keepOld(e.store, e.kept)) {
            rollBack(entries);
            return FileUtils::namingDiskFull(QStringLiteral("restore failed: cannot keep ") + e.store, e.kept,
                                             QFileInfo(e.store).size());
        }
        if (!renameOver(e.staged, e.store)) {
            rollBack(entries);
            return FileUtils::namingDiskFull(QStringLiteral("restore failed: cannot write ") + e.store,
                                             e.store);
        }
    }
    // The one moment the new set becomes the stores: from here on a start keeps it.
    if (auto failed = FileUtils::writeBytes(journal, journalText(kStateCommitted, entries, staging))) {
        rollBack(entries);
        return QStringLiteral("restore failed: ") + *failed;
    }
    return std::nullopt;
}

int StoreRestore::recoverLeftovers()
{
    const QDir profile(PathUtils::profileDir());
    int found = 0;
    const QStringList folders =
        profile.entryList({stagingPattern()}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : folders) {
        QDir staging(profile.filePath(name));
        QLockFile lock(staging.filePath(kLockName));
        lock.setStaleLockTime(0);
        // A restore of a running instance holds its folder; a killed one's lock is stale and taken.
        if (!lock.tryLock(0) && !(FileUtils::removeLockCutShort(lock) && lock.tryLock(0)))
            continue;
        ++found;
        const std::optional<Json> journal = readJournal(staging);
        const QString state = journal ? JsonUtils::str(*journal, "state") : QString();
        if (state == QLatin1String(kStateReplacing)) {
            rollBack(entriesOf(*journal, staging, profile));
            Log::w(QStringLiteral("StoreRestore put the stores of an interrupted restore back from ") +
                   staging.path());
        } else if (state == QLatin1String(kStateCommitted)) {
            Log::i(
                QStringLiteral("StoreRestore kept the stores of a restore that ended before its clean-up"));
        }
        lock.unlock();
        if (!staging.removeRecursively())
            Log::w(QStringLiteral("StoreRestore could not remove ") + staging.path());
    }
    return found;
}
