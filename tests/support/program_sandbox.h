#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace test {

// The built program copied into a folder of its own (with its asset folder and the core service
// stand-in beside it) and the
// per-user places of a user of its own (home, XDG folders, runtime and temporary folders), so a started
// program touches neither the machine's places nor another test's single-instance socket or core. Its
// remote configuration was checked a moment ago and the error reports are off, so it reaches nothing
// beyond this machine.
class ProgramSandbox {
public:
    // Empty when the sandbox is ready; else what failed.
    QString create();

    QString exe() const { return exe_; }
    QString profileDir() const { return profile_; }
    QString root() const { return root_.path(); }
    QProcessEnvironment environment() const { return environment_; }

    // Writes a file of the profile directory; false when it cannot.
    bool writeProfileFile(const QString& name, const QByteArray& content) const;
    QByteArray readProfileFile(const QString& name) const;
    // The program's log so far.
    QString log() const;

private:
    QTemporaryDir root_;
    QString exe_;
    QString profile_;
    QProcessEnvironment environment_;
};

}  // namespace test
