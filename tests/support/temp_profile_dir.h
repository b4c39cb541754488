#pragma once

#include <gtest/gtest.h>
#include <QString>
#include <QTemporaryDir>

namespace test {

// A fresh, empty folder per test, used as the profile directory.
class TempProfileDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    void writeFile(const QString& name, const QByteArray& content) const;
    QByteArray readFile(const QString& name) const;

private:
    QTemporaryDir dir_;
};

// Reads a fixture file below tests/.
QByteArray fixture(const QString& relativePath);

}  // namespace test
