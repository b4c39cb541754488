#pragma once

#include <QString>
#include <optional>

// The small key-value store "zelvin_storage.json": one JSON object of texts, loaded once per run.
class LocalStorage {
public:
    static std::optional<QString> read(const QString& key);
    // Sets the key and saves the whole store. Absent on success, else the write's error text.
    static std::optional<QString> write(const QString& key, const QString& value);

    static void resetForTest();
};
