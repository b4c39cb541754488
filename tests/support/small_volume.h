#pragma once

#include <QString>

namespace test {

// A tiny file system of its own (tmpfs) mounted on a folder for the scope of a test, so that a full disk
// is real: writes run out of space part-way as they would on the user's machine. Mounting needs the
// right to mount; without it `mounted()` is false and the test skips.
class SmallVolume {
public:
    SmallVolume(const QString& folder, qint64 bytes);
    ~SmallVolume();
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    bool mounted() const { return mounted_; }
    // Fills the volume with a file of its own until no more than `leftBytes` stay free.
    bool fillLeaving(qint64 leftBytes);
    // Frees what `fillLeaving` took.
    void release();
    qint64 freeBytes() const;
    // Mounts the volume again read-only, keeping what it holds.
    bool remountReadOnly();

private:
    QString folder_;
    bool mounted_ = false;
};

}  // namespace test
