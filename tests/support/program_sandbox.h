#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace test {

// The built program copied into a folder of its own (with its asset folder, its in-app page module
// when built, and the core service stand-in beside it) and the
// per-user places of a user of its own (home, XDG folders, runtime and temporary folders), so a started
// program touches neither the machine's places nor another test's single-instance socket or core. Its
// remote configuration was checked a moment ago and the error reports are off, so it reaches nothing
// beyond this machine. Every port it would listen on is a free one of its own.
class ProgramSandbox {
public:
    // Empty when the sandbox is ready; else what failed. `realCore`: the real core service lies beside the
    // program in place of the stand-in.
    QString create(bool realCore = false);

    QString exe() const { return exe_; }
    QString profileDir() const { return profile_; }
    QString root() const { return root_.path(); }
    QProcessEnvironment environment() const { return environment_; }

    // Writes the settings file: the JSON object `settings` with the sandbox's free ports added where it
    // names none of its own. False when it cannot (or `settings` is no object).
    bool writeSettings(const QByteArray& settings) const;
    // The core controller's port the settings name.
    int controlPort() const { return controlPort_; }

    // Writes a file of the profile directory; false when it cannot.
    bool writeProfileFile(const QString& name, const QByteArray& content) const;
    QByteArray readProfileFile(const QString& name) const;
    // Whether the program came through its start to the home window: the work its finished start sets
    // off has registered the program's link schemes that nothing else handles with the desktop. Read from
    // outside, so it holds in every build type (a release build's log keeps only warnings).
    bool startFinished() const;
    // The desktop entry the program registers its link schemes in.
    QString schemeHandlerEntry() const;
    // The program's log so far.
    QString log() const;

private:
    QTemporaryDir root_;
    QString exe_;
    QString profile_;
    QProcessEnvironment environment_;
    QByteArray ports_;  // the settings' port keys, as a JSON object
    int controlPort_ = 0;
};

}  // namespace test
