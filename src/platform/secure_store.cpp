#include "platform/secure_store.h"

#include "platform/file_secure_store.h"
#include "platform/keyring_secrets.h"

namespace {

std::function<std::unique_ptr<SecureStore>()>& factory()
{
    static std::function<std::unique_ptr<SecureStore>()> f;
    return f;
}

// This machine's store as it stands at each call, so that an instance made before the keyring was
// opened follows it: the keyring seen through the values read at open, or the file. What is no secret
// stays in the file.
class MachineSecureStore : public SecureStore {
public:
    std::optional<QString> read(const QString& key, QString* error) override
    {
        if (!KeyringSecrets::holds(key))
            return FileSecureStore(KeyringSecrets::filePath()).read(key, error);
        return KeyringSecrets::read(key, error);
    }

    bool write(const QString& key, const QString& value, QString* error) override
    {
        if (!KeyringSecrets::holds(key))
            return FileSecureStore(KeyringSecrets::filePath()).write(key, value, error);
        KeyringSecrets::write(key, value);
        return true;
    }
};

}  // namespace

std::unique_ptr<SecureStore> SecureStore::create()
{
    if (factory())
        return factory()();
    return std::make_unique<MachineSecureStore>();
}

void SecureStore::setFactoryForTest(std::function<std::unique_ptr<SecureStore>()> f)
{
    factory() = std::move(f);
}

void SecureStore::resetForTest()
{
    factory() = nullptr;
    KeyringSecrets::resetForTest();
}
