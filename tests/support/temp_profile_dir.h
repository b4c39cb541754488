#pragma once

#include <gtest/gtest.h>
#include <QString>
#include <QTemporaryDir>

namespace test {

// A fresh, empty folder per test, used as the profile directory: PathUtils answers it, and the
// platform's per-user places (application-support and user data folders, registry, secure store) live in a
// second temporary folder beside it. SetUp and TearDown return every process-wide state to that of a fresh
// run (`resetAllState`), which also closes the log.
class TempProfileDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    void writeFile(const QString& name, const QByteArray& content) const;
    QByteArray readFile(const QString& name) const;

    // The platform's places of this test.
    QString platformPath() const { return platformDir_.path(); }
    QString appSupportDir() const { return platformDir_.filePath(QStringLiteral("app_support")); }
    QString userDataDir() const { return platformDir_.filePath(QStringLiteral("user_data")); }
    QString userConfigDir() const { return platformDir_.filePath(QStringLiteral("user_config")); }
    QString registryFile() const { return platformDir_.filePath(QStringLiteral("registry.ini")); }
    QString secureStoreFile() const { return platformDir_.filePath(QStringLiteral("secure_store.json")); }

private:
    QTemporaryDir dir_;
    QTemporaryDir platformDir_;
};

// Returns the shared state of PathUtils, the log, the platform layer and the small stores to that of
// a fresh run (also usable by tests without the fixture).
void resetFoundationState();

// Installs the hooks the lower layers call up through, as the program does at start: every test runs
// with them unless it replaces one. `resetFoundationState` installs them afresh.
void installLayerHooks();

// The file's mode is read and write for its owner only (0600).
bool isOwnerOnly(const QString& path);

// Reads a fixture file below tests/.
QByteArray fixture(const QString& relativePath);

}  // namespace test
