#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "support/core_service_launcher.h"
#include "support/private_bus.h"

namespace test {

// A desktop session of the test's own: a private message bus that starts Debian's dconf service on
// demand, with the settings, runtime and home folders below the test's folder, and this process's
// environment pointing at them while the object lives, so the machine's own settings stay as they are.
// The desktop's tools (gsettings, kreadconfig5) are the user's hands here.
class PrivateDesktop {
public:
    // `desktop` goes into XDG_CURRENT_DESKTOP. False (with the reason in `error`) when the bus does not
    // come up.
    bool start(const QString& root, const QByteArray& desktop = "GNOME");
    QString error;

    // A desktop tool's output; a failing run fails the test.
    static QString tool(const QString& program, const QStringList& arguments);
    static QString gsettings(const QStringList& arguments)
    {
        return tool(QStringLiteral("gsettings"), arguments);
    }

private:
    PrivateBus bus_;
    // Before the bus goes, the environment is given back.
    std::vector<std::unique_ptr<ScopedEnv>> scoped_;
};

}  // namespace test
