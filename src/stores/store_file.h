#pragma once

#include "foundation/file_utils.h"
#include "foundation/json_utils.h"

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTimer;

// One store file of the profile directory: how it is read, how a damaged one is kept for the user, and
// how saves are written without overlapping.
class StoreFile {
public:
    using PathSource = QString (*)();
    using Job = QCoro::Task<> (*)();

    // The path is asked for at each use: tests move the profile directory.
    explicit StoreFile(PathSource path);
    ~StoreFile();
    StoreFile(StoreFile&&) noexcept;
    StoreFile& operator=(StoreFile&&) noexcept;

    QString path() const { return path_(); }

    // Stores are a few megabytes even with tens of thousands of servers; a file far beyond that is not a
    // store this program wrote, and reading it whole would take the memory and the minutes of the start.
    static constexpr qint64 kMaxStoreBytes = 128LL * 1024 * 1024;
    // The cap in force: `kMaxStoreBytes` unless a test scaled it down.
    static qint64 maxStoreBytes();
    static void setMaxStoreBytesForTest(qint64 bytes);
    // Files from this size on are read, parsed, written and encoded on a worker thread.
    static constexpr qint64 kWorkerThreshold = 256 * 1024;

    // ---- reading ----
    // The whole file, or the error text of the failed open or read, or of a file above the size cap.
    static std::optional<QString> readBytes(const QString& path, QByteArray& content);
    // Store text as JSON; an empty text and anything but strict UTF-8 are errors.
    static std::optional<QString> parseJson(const QByteArray& content, std::optional<Json>& json);
    // `readBytes` then `parseJson`.
    static std::optional<QString> readJson(const QString& path, std::optional<Json>& json);

    // `readBytes` and `readJson` for this store: a file that cannot be read at all (too large,
    // unreadable) is held.
    std::optional<QString> readStore(QByteArray& content);
    std::optional<QString> readStoreJson(std::optional<Json>& json);

    // ---- a file that was not read ----
    // What the program holds is then not the file's content: nothing is saved over the file until the
    // user decides, so a store the program refused is never replaced by an empty one.
    void hold(const QString& reason);
    bool held() const;
    // Every held file with why it was not read, in the order they were held.
    static QList<std::pair<QString, QString>> heldFiles();
    // The user's choice to start that store empty: the file goes aside as "<name>.broken-<stamp>" and
    // saves write it again. Answers the new path, or absent text when it could not be moved.
    static std::optional<QString> setAsideHeld(const QString& path);
    // The file is to be read again (a restore replaced it): its load decides anew.
    static void releaseHeld(const QString& path);
    // ---- what a kill left ----
    // Removes the temporary files of writes that a kill cut short: those of atomic saves beside the
    // stores ("<file>.json.XXXXXX"), and in the cache folder those of downloads and uploads. Only files
    // from before this run go: a write of this run may still be under way. Answers how many went.
    static int removeLeftoverTemporaries();

    // Forgets every held file and the test's cap.
    static void resetForTest();

    // ---- a damaged file ----
    // The file stopped loading part-way: what could be read is about to replace it, so it is copied aside
    // before it is next written.
    void markDamaged() { needsSetAside_ = true; }
    bool needsSetAside() const { return needsSetAside_; }
    // When marked: copies the file aside once and logs where it went, naming `operation`.
    void setAsideIfDamaged(const QString& operation);
    // Copies the file to its name plus ".broken-" and a time stamp ("-2", "-3" … on a clash), owner-only.
    // Answers the copy's path, or empty text when there was no file or the copy failed.
    static QString copyAside(const QString& path);
    // The same name rule for a move instead of a copy.
    static QString moveAside(const QString& path);

    // ---- writing ----
    // Sets a damaged file aside first, then replaces the file atomically (temporary file and rename,
    // owner-only). Absent on success, else the error text; a held file is not written and answers why.
    std::optional<QString> write(const Json& json, const QString& operation);
    // The same; a large store is encoded and written on a worker thread, so the window keeps running.
    QCoro::Task<std::optional<QString>> writeInBackground(Json json, QString operation);
    // The same for a store that makes its own text: `write` puts it on the file piece by piece, on the
    // worker too, so the whole text is never held. `expectedBytes` is the store's own guess of its size,
    // which counts for a file not written yet (a first large import).
    QCoro::Task<std::optional<QString>> writeInBackground(FileUtils::StoreWriter write, QString operation,
                                                          qint64 expectedBytes);
    // Runs `job` (which snapshots the state and writes it) so that saves of this file never overlap. A save
    // asked for while one runs is not lost: the running one writes the state it snapshotted, and one more
    // run afterwards writes the state as it is then, however many requests came in meanwhile. Every
    // caller's await ends once a run that began after its request has finished.
    QCoro::Task<> save(Job job);
    // Tells the user about a failed write, once per cause; a held file's refusal was told at start.
    void reportFailure(const QString& error) const;
    bool saving() const { return saving_; }

private:
    QString heldRefusal() const;

    PathSource path_;
    bool needsSetAside_ = false;
    bool saving_ = false;
    bool again_ = false;
    // Fires once the run after the current one has finished; the callers waiting for that run await it.
    std::unique_ptr<QTimer> nextRunDone_;
};
