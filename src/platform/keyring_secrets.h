#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/file_secure_store.h"

// The secrets of this run, from the desktop's keyring (the Secret Service on the session bus, through
// QtKeychain), one item per key under the program's name. Its interface answers later than a caller of
// `SecureStore` waits, so it is opened once at start: the secrets the program keeps are read into memory
// then, and every write goes through to the keyring from memory. Where no keyring answers, the
// owner-only file stays the store.
class KeyringSecrets {
public:
    enum class Backend { notOpened, file, keyring };

    // The service name the items are kept under.
    static inline const QString kService = QStringLiteral("Zelvin");
    // The keys that are no secrets: they stay in the file whatever the backend.
    static bool isPlainKey(const QString& key);
    // A secret the program makes itself (never typed by the user): kept wherever the store can.
    static bool isGeneratedKey(const QString& key);

    // Finds the keyring on the session bus, asks it to unlock when it is locked (the keyring's own
    // prompt), moves the secrets still in `filePath` into it and reads `secretKeys` into memory. Without
    // a keyring the file stays the store, said once in the log.
    static QCoro::Task<> open(QStringList secretKeys, QString filePath = FileSecureStore::defaultFilePath());

    // The keyring opened and `key` is a secret: its value is read and written here, not in the file.
    static bool holds(const QString& key);
    // The value read at open or written since; absent when the key is missing, or (with `error`) when
    // the keyring holds it but could not give it.
    static std::optional<QString> read(const QString& key, QString* error);
    // Takes the value at once and hands it on to the keyring, or to the file while the keyring does not
    // take writes.
    static void write(const QString& key, const QString& value);

    // The lines the last open logged, once: the start opens its log after the secrets are read.
    static QStringList takeNotes();

    static Backend backend();
    // The keyring answered but stayed locked: its secrets are missing for this run.
    static bool locked();
    // True for a secret the keyring holds but could not give (locked or failing): absent is then not
    // "never set", and nothing empty may stand in for it.
    static bool unavailable(const QString& key);
    // True for a secret whose value the keyring did not keep in this run or an earlier one: it is in
    // the owner-only file (`FileSecureStore::defaultFilePath`), which the next start reads.
    static bool keptInFile(const QString& key);
    // The owner-only file this run keeps secrets in where the keyring does not.
    static QString filePath();
    // No write is still on its way to the keyring.
    static bool settled();
    // Completes when every write handed to the keyring so far has finished, or after `maxWaitMs`
    // (none: no limit); a write still on its way then is kept in the file instead.
    static QCoro::Task<> flush(int maxWaitMs = -1);

    static void resetForTest();
};
