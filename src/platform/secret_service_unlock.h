#pragma once

#include <qcoro/qcorotask.h>
#include <QDBusConnection>
#include <QString>
#include <optional>

// The keyring's own state, asked over the Secret Service's D-Bus interface by hand, beside QtKeychain,
// which keeps the items. QtKeychain offers jobs on single items only (read, write, delete) and says
// nothing of the keyring itself: not whether a Secret Service is on the bus before a job fails, not
// whether its default collection is locked or missing, and it has no call to unlock it. The start needs
// all three before it reads a secret: without a keyring the owner-only file stays the store; a locked
// one is asked once, through its own prompt and within a time limit, so that its secrets are then read
// or known to be missing rather than empty; and without a default collection a keyring puts new items
// where the next login may not find them (GNOME's session collection lives in memory).
class SecretServiceUnlock {
public:
    // The session bus as this session names it; empty where the session has none.
    static QString sessionBusAddress();

    // A connection of its own to the bus at `address`, closed with this object: the next open may find
    // another bus.
    explicit SecretServiceUnlock(const QString& address);
    ~SecretServiceUnlock();
    SecretServiceUnlock(const SecretServiceUnlock&) = delete;
    SecretServiceUnlock& operator=(const SecretServiceUnlock&) = delete;

    // Why the bus does not answer; nothing when it does.
    std::optional<QString> connectError() const;
    // Whether a Secret Service owns its name on the bus or is started by the bus on the first call.
    QCoro::Task<bool> serviceAnswers();
    // Locked, unlocked, or absent when the keyring has no default collection or does not say.
    QCoro::Task<std::optional<bool>> defaultCollectionLocked();
    // Asks the keyring to unlock its default collection, through its own prompt, and waits for the
    // answer or the time limit. What went wrong, to be told; empty when the prompt came and went.
    QCoro::Task<QString> askToUnlock();

private:
    QDBusConnection bus_;
};
