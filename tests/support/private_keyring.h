#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace test {

// A message bus of the test's own with a configuration of its own: it starts no service of the machine
// (the machine's keyring among them) and answers the keyring's unlock prompt with a stand-in that notes
// it was asked and gives up, as a session without a display does.
class IsolatedBus {
public:
    IsolatedBus() = default;
    IsolatedBus(const IsolatedBus&) = delete;
    IsolatedBus& operator=(const IsolatedBus&) = delete;
    ~IsolatedBus();

    // False (with the reason in `error`) when the daemon does not come up. Its folders go below `root`.
    bool start(const QString& root);
    QString address() const { return address_; }
    // How often the keyring asked for its unlock prompt.
    int promptsAsked() const;
    QString error;

private:
    friend class PrivateKeyring;
    QProcess* daemon_ = nullptr;
    QString root_;
    QString address_;
};

// GNOME Keyring's Secret Service with a test password on a bus of its own, its keyrings, runtime and
// home folders in a folder of its own, unlocked at start. It lives as long as the test process: the
// keyring library inside the program keeps its bus connection to the end and ends the process when that
// bus goes away. This process's DBUS_SESSION_BUS_ADDRESS names its bus from the first use on, so the
// machine's session bus and keyring stay out of reach.
class PrivateKeyring {
public:
    // The one keyring of this process, started on first use; null when it cannot run (see `failure`).
    static PrivateKeyring* get();
    static QString failure();

    QString address() const { return bus_.address(); }
    int promptsAsked() const { return bus_.promptsAsked(); }

    // The user's hands on the keyring: lock and unlock its default collection, read an item of the
    // program the way another program would (secret-tool); empty when there is none.
    bool lock();
    bool unlock();
    bool locked();
    QString lookup(const QString& key);
    bool clear(const QString& key);
    // A keyring that stops answering (its process stopped) and answers again.
    bool stop();
    bool resume();
    // The keyring without a default collection, as a fresh one before the login made it, and the one
    // it had back.
    bool dropDefaultCollection();
    bool restoreDefaultCollection();

private:
    bool start();
    QString defaultCollection();

    QTemporaryDir dir_;
    IsolatedBus bus_;
    QProcess* daemon_ = nullptr;
    QDBusConnection connection_{QString()};
    QString droppedDefault_;
    QProcessEnvironment environment_;
};

}  // namespace test
