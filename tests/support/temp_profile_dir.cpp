#include "support/temp_profile_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace test {

void TempProfileDir::SetUp()
{
    ASSERT_TRUE(dir_.isValid());
}

void TempProfileDir::TearDown()
{
}

void TempProfileDir::writeFile(const QString& name, const QByteArray& content) const
{
    const QString p = file(name);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

QByteArray TempProfileDir::readFile(const QString& name) const
{
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QByteArray fixture(const QString& relativePath)
{
    QFile f(QStringLiteral(ZELVIN_TEST_DATA_DIR "/") + relativePath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

}  // namespace test
