#pragma once

#include "foundation/json_utils.h"

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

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
    // Files from this size on are read, parsed, written and encoded on a worker thread.
    static constexpr qint64 kWorkerThreshold = 256 * 1024;

    // ---- reading ----
    // The whole file, or the error text of the failed open or read, or of a file above the size cap.
    static std::optional<QString> readBytes(const QString& path, QByteArray& content);
    // Store text as JSON; an empty text and anything but strict UTF-8 are errors.
    static std::optional<QString> parseJson(const QByteArray& content, std::optional<Json>& json);
    // `readBytes` then `parseJson`.
    static std::optional<QString> readJson(const QString& path, std::optional<Json>& json);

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

    // ---- writing ----
    // Sets a damaged file aside first, then replaces the file atomically (temporary file and rename,
    // owner-only). Absent on success, else the error text.
    std::optional<QString> write(const Json& json, const QString& operation);
    // The same; a large store is encoded and written on a worker thread, so the window keeps running.
    QCoro::Task<std::optional<QString>> writeInBackground(Json json, QString operation);
    // The same for a store that makes its own text: `encode` runs on the worker too. `expectedBytes` is the
    // store's own guess of its size, which counts for a file not written yet (a first large import).
    QCoro::Task<std::optional<QString>> writeInBackground(std::function<QByteArray()> encode,
                                                          QString operation, qint64 expectedBytes);
    // Runs `job` (which snapshots the state and writes it) so that saves of this file never overlap. A save
    // asked for while one runs is not lost: the running one writes the state it snapshotted, and one more
    // run afterwards writes the state as it is then, however many requests came in meanwhile. Every
    // caller's await ends once a run that began after its request has finished.
    QCoro::Task<> save(Job job);
    bool saving() const { return saving_; }

private:
    PathSource path_;
    bool needsSetAside_ = false;
    bool saving_ = false;
    bool again_ = false;
    // Fires once the run after the current one has finished; the callers waiting for that run await it.
    std::unique_ptr<QTimer> nextRunDone_;
};
