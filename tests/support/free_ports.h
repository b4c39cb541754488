#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

class SettingConfig;

namespace test {

// The ports and names a test gives to whatever it starts, so that a test run never meets a Zelvin
// running beside it (on its default ports and single-instance socket) nor a second test run.
//
//     quint16 port = test::freeLoopbackPort();      // a server of the test's own
//     test::useFreePorts(SettingManager::getConfig());  // before connecting or starting a server
//
// `CoreControlFixture` already does the second for every test built on it; a launched program gets
// free ports from `ProgramSandbox`, and every test process has a runtime folder of its own (where the
// program's single-instance socket lives) from `usePrivateRuntimeDir`, called by the test main.

// A loopback port, free for TCP and UDP a moment ago, that no earlier call of this process answered.
// It comes from a range below the one the system hands out for port 0 and outgoing connections, so
// neither a port another process just bound at random nor a connection's own end takes it meanwhile.
quint16 freeLoopbackPort();

// Moves every port of `config` that something of the program listens on (the core's controller, the
// five mixed inbounds, the cluster, the dashboard server and the core's debug listener when it is on)
// to a free port of its own.
void useFreePorts(SettingConfig& config);

// Points the runtime folder (XDG_RUNTIME_DIR) of this process at a private folder that lives as long as
// the process, so the program's single-instance socket and the desktop services' sockets of one test
// executable are its own. Answers the folder.
QString usePrivateRuntimeDir();

}  // namespace test
