#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace test {

// A folder of small shell scripts standing in for system tools. While it lives, PATH names only this
// folder, so no real tool of the machine is ever reached; every script appends its name and its
// arguments to a shared call log before running its body.
class FakeTools {
public:
    FakeTools();
    ~FakeTools();
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    // `body` is shell script; "$DIR" names this folder inside it.
    void add(const QString& name, const QByteArray& body) const;
    // A tool that prints `output` (as given, byte for byte) and exits with `exitCode`.
    void addPrinting(const QString& name, const QByteArray& output, int exitCode = 0) const;

    // One entry per run, in order: the tool's name, then each argument in brackets.
    QStringList calls() const;
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QByteArray savedPath_;
};

// True once `pid` has ended (gone or a zombie waiting for its parent).
bool processGone(qint64 pid);

}  // namespace test
