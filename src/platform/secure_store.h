#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// The platform's protected per-user key-value store. Failures are reported through `error` so the
// caller can decide to retry on another instance.
class SecureStore {
public:
    virtual ~SecureStore() = default;

    // Absent when the key is missing or on failure (then `error` is set).
    virtual std::optional<QString> read(const QString& key, QString* error) = 0;
    virtual bool write(const QString& key, const QString& value, QString* error) = 0;

    // A new instance of this machine's store: the keyring once `SecureStorage::open` found one, the
    // owner-only file otherwise. Tests replace the factory.
    static std::unique_ptr<SecureStore> create();
    static void setFactoryForTest(std::function<std::unique_ptr<SecureStore>()> factory);
    static void resetForTest();
};

// A JSON object in a file that only its owner may read or write: where no keyring answers, and for
// the device id and the install date, which are no secrets.
class FileSecureStore : public SecureStore {
public:
    explicit FileSecureStore(QString filePath);

    std::optional<QString> read(const QString& key, QString* error) override;
    bool write(const QString& key, const QString& value, QString* error) override;
    // Takes the keys out of the file; false (with `error`) when it cannot be read or written.
    bool remove(const QStringList& keys, QString* error);
    // Every key with its value; absent (with `error`) when the file cannot be read.
    std::optional<QList<std::pair<QString, QString>>> entries(QString* error);

    static QString defaultFilePath();

private:
    QString filePath_;
};

// The desktop's keyring (the Secret Service on the session bus), one item per key under the program's
// name. Its interface answers later than a caller of `SecureStore` waits, so it is opened once at start:
// the secrets the program keeps are read into memory then, and every write goes through to the keyring
// from memory. Where no keyring answers, the owner-only file stays the store.
class SecureStorage {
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
