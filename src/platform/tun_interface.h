#pragma once

#include <QString>
#include <functional>

// The TUN interface the core creates: the one rule for its name, used by every configuration that asks
// for one, and the clean-up of what a core leaves in the system's routing when it ends without
// closing the interface itself.
class TunInterface {
public:
    // The name for the program's own configuration. Windows shows it as the adapter's name; Linux takes
    // at most 15 bytes without spaces, and a name another interface already holds fails the core's
    // start, so the first free "zelvin-tun<n>" is chosen.
    static QString nameForProgram();
    // The name for a core configuration file of the user's own.
    static QString nameForUserConfig();

    struct Cleanup {
        int rules = 0;
        int routes = 0;
        // Empty when everything found was removed.
        QString error;
    };
    // Removes the policy rules and the routes of the core's automatic route. The core removes them when
    // it closes its interface; a core that was killed or crashed leaves the rules behind, and they keep
    // every packet away from the proxy without a word. Only for a core that ran in TUN mode: the rule
    // range and table are the core's.
    static Cleanup removeLeftovers();
    // Counts what `removeLeftovers` would remove, without the right to change the routing.
    static Cleanup findLeftovers();
    // Whether a TUN interface of the program exists: a core runs with it, and the rules are its own.
    static bool programTunUp();

    // Which interface names the system holds; the system's own answer unless a test says otherwise.
    static void setInterfaceExistsForTest(std::function<bool(const QString&)> exists);
    static void resetForTest();
};
