#pragma once

#include <QString>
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

    // A new instance of this machine's store: the keyring once `KeyringSecrets::open` found one, the
    // owner-only file otherwise. Tests replace the factory.
    static std::unique_ptr<SecureStore> create();
    static void setFactoryForTest(std::function<std::unique_ptr<SecureStore>()> factory);
    static void resetForTest();
};
