/*
 * Puts shell scripts in place of system tools and records how they are called. PATH points at a
 * temporary directory for the object's lifetime; each script logs its name and arguments there
 * before its own body runs, and calls() reads that log back.
 */
#include "platform/fake_tools.h"

#include <gtest/gtest.h>
#include <QFile>

namespace test {

// PATH is replaced, not extended, so a tool that was not added cannot be found by name.
FakeTools::FakeTools() : savedPath_(qgetenv("PATH"))
{
    EXPECT_TRUE(dir_.isValid());
    qputenv("PATH", QFile::encodeName(dir_.path()));
}

FakeTools::~FakeTools()
{
    qputenv("PATH", savedPath_);
}

void FakeTools::add(const QString& name, const QByteArray& body) const
{
    QFile f(file(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray dir = QFile::encodeName(dir_.path());
    // The script restores a normal PATH for its own basename and cat. A call is logged as one
    // line, such as: name [first] [second].
    f.write(
        "#!/bin/sh\n"
        "PATH=/usr/bin:/bin\n"
        "DIR='" +
        dir +
        "'\n"
        "{ printf '%s' \"$(basename \"$0\")\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } "
        ">> \"$DIR/calls.log\"\n" +
        body + "\n");
    f.close();
    ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

void FakeTools::addPrinting(const QString& name, const QByteArray& output, int exitCode) const
{
    // The output goes through a file, so its bytes need no shell quoting.
    QFile f(file(name + QStringLiteral(".out")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(output);
    f.close();
    add(name, "cat \"$DIR/" + QFile::encodeName(name) + ".out\"\nexit " + QByteArray::number(exitCode));
}

QStringList FakeTools::calls() const
{
    QFile f(file(QStringLiteral("calls.log")));
    // No log yet means no calls.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // "pid (name) state ...": the state follows the closing parenthesis of the name.
    const QByteArray text = stat.readAll();
    // The last parenthesis is sought because the name may contain some itself. A zombie (Z) counts
    // as gone: it has ended and only waits to be reaped.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

}  // namespace test
