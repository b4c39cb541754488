#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

class QSettings;

// Values under the current user's registry keys. Key paths use backslashes ("Software\\Zelvin").
enum class RegistryValueType { string, dword };

struct RegistryValue {
    RegistryValueType type = RegistryValueType::string;
    QVariant data;  // QString for `string`, qint32 for `dword`
};

class Registry {
public:
    virtual ~Registry() = default;

    // Creates the key when missing. False on any failure.
    virtual bool setValue(const QString& keyPath, const QString& name, const RegistryValue& value) = 0;
    // Absent when the key or the value is missing, or on any failure.
    virtual std::optional<RegistryValue> value(const QString& keyPath, const QString& name) const = 0;
    // Deletes the key with its values and sub-keys. True also when it was missing.
    virtual bool removeKey(const QString& keyPath) = 0;
    // The names of the key's direct sub-keys in the registry's order; empty when the key is missing
    // or on any failure.
    virtual QStringList subKeys(const QString& keyPath) const = 0;

    // The current user's registry of this machine (created on first use).
    static Registry& currentUser();
    static void setCurrentUserForTest(std::unique_ptr<Registry> registry);
    static void resetForTest();
};

// This machine has no registry: the values live in an INI file with the same key paths. Each value
// carries its type, so a string "1" and the number 1 stay distinct as they are in a real registry.
class IniRegistry : public Registry {
public:
    explicit IniRegistry(QString filePath);

    bool setValue(const QString& keyPath, const QString& name, const RegistryValue& value) override;
    std::optional<RegistryValue> value(const QString& keyPath, const QString& name) const override;
    bool removeKey(const QString& keyPath) override;
    QStringList subKeys(const QString& keyPath) const override;

    const QString& filePath() const { return filePath_; }

    // The file of this machine's current-user registry, in the application's configuration folder.
    static QString defaultFilePath();

private:
    bool syncOwnerOnly(QSettings& settings) const;

    QString filePath_;
};
