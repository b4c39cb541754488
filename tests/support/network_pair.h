#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace test {

// A second network namespace joined to the one the test runs in by a veth pair: "zv-near" here with
// 10.77.0.1/24 and the default route through the far end, "zv-far" there with 10.77.0.2/24. Only for a
// test that runs as root in a private network namespace of its own (ctest gives the real-core tests
// one and says so with ZELVIN_PRIVATE_NETNS=1): it changes links and routes.
class NetworkPair {
public:
    static constexpr const char* kNearAddress = "10.77.0.1";
    static constexpr const char* kFarAddress = "10.77.0.2";

    ~NetworkPair();

    // Empty when a pair may be made here, else why not (for the skip message).
    static QString unavailableReason();
    // Makes the far namespace and the pair; empty on success, else what failed.
    QString open();

    // Runs `action` on this thread inside the far namespace: sockets it opens stay there.
    void inFar(const std::function<void()>& action) const;

    // Runs `ip` with the arguments here and answers its standard output; a failure is reported to the
    // test as a failure of the step.
    static QString ip(const QStringList& arguments);
    // The links, addresses, routes of every table and policy rules of both families, as `ip` prints
    // them: what a start and stop of TUN mode must leave as it found.
    static QString routingSnapshot();

    // The proxy server of the TUN tests: SOCKS on 127.0.0.1:`port` (user "u", password "tun-pass"),
    // going out by this end of the pair (never back into a TUN interface) and sending what is for
    // `hiddenAddress` on to the far end; and the share link of it the program imports.
    static QByteArray serverConfig(int port, const QString& hiddenAddress);
    static QByteArray serverLink(int port);

private:
    std::unique_ptr<QProcess> holder_;
};

}  // namespace test
