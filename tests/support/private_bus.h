#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace test {

// A message bus of the test's own (dbus-daemon on a private socket), on which a test plays the desktop's
// services and the program listens. Stopped with the object.
class PrivateBus {
public:
    PrivateBus() = default;
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus();

    // False (with the reason in `error`) when the daemon does not come up. The services it starts on
    // demand (dconf's) run in `environment` when one is given.
    bool start(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    QString address() const { return address_; }
    // A connection of its own under `name`, closed when the bus stops.
    QDBusConnection connect(const QString& name);
    QString error;

private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

}  // namespace test
