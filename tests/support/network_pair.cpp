/*
 * Joins the test's network namespace to a second one by a veth pair, so that route changes can be
 * tried against a peer. open() starts a process that holds the far namespace, then sets up both
 * ends with the system's network tools; a failure comes back as text, and empty text means
 * success. inFar runs code on the far side, and routingSnapshot gives text to compare before and
 * after a change. serverConfig and serverLink describe the same SOCKS server and must agree on
 * port, user and password.
 */
#include "support/network_pair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>
#include <QFile>
#include <nlohmann/json.hpp>

#include "support/wait.h"

namespace test {

namespace {

// Answers an error text, empty on success.
QString runTool(const QString& program, const QStringList& arguments, QString* out = nullptr)
{
    QProcess p;
    p.start(program, arguments);
    // Covers a tool that did not start, hung for 10 s, crashed or answered a non-zero code.
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") +
               QString::fromLocal8Bit(p.readAllStandardError()).trimmed() + p.errorString();
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput());
    return {};
}

// "net:[<inode>]", or empty when it cannot be read.
QByteArray namespaceOf(const QString& path)
{
    char target[64] = {};
    // readlink writes no terminating zero, so the returned length marks the end of the text.
    const ssize_t length = ::readlink(path.toLocal8Bit().constData(), target, sizeof target - 1);
    return length > 0 ? QByteArray(target, int(length)) : QByteArray();
}

}  // namespace

NetworkPair::~NetworkPair()
{
    // The far namespace, and the veth pair with it, go with the process that holds it.
    if (holder_) {
        holder_->kill();
        // Reaps the process; the kernel may remove the interfaces later still, which open() waits
        // for.
        holder_->waitForFinished(5000);
    }
}

QString NetworkPair::unavailableReason()
{
    if (::geteuid() != 0)
        return QStringLiteral("TUN mode needs root; run the suite as root (CI does)");
    if (qgetenv("ZELVIN_PRIVATE_NETNS") != "1")
        return QStringLiteral(
            "TUN mode changes routes, so it runs only in the private network namespace ctest "
            "makes for the real-core tests (run them through ctest as root)");
    return {};
}

QString NetworkPair::open()
{
    holder_ = std::make_unique<QProcess>();
    // unshare replaces itself with sleep, so the process id stays that of the namespace's holder
    // and killing it is enough.
    holder_->start(QStringLiteral("unshare"),
                   {QStringLiteral("-n"), QStringLiteral("sleep"), QStringLiteral("3600")});
    if (!holder_->waitForStarted(10000))
        return QStringLiteral("unshare: ") + holder_->errorString();
    const QString pid = QString::number(holder_->processId());
    const QByteArray here = namespaceOf(QStringLiteral("/proc/thread-self/ns/net"));
    // The process can be running before it has left our namespace. Until then both links read the
    // same, and the commands below would act on the near side.
    if (!waitUntil([&] {
            const QByteArray far = namespaceOf(QStringLiteral("/proc/%1/ns/net").arg(pid));
            return !here.isEmpty() && !far.isEmpty() && far != here;
        }))
        return QStringLiteral("the far network namespace did not appear");

    const QString near = QStringLiteral("zv-near");
    const QString far = QStringLiteral("zv-far");
    // The pair of an earlier test goes with its namespace, which the kernel takes down at its own pace.
    if (!waitUntil([&] { return ::if_nametoindex(near.toLocal8Bit().constData()) == 0; }, 10000))
        return QStringLiteral("the veth pair of an earlier test is still there");
    const QString ipTool = QStringLiteral("ip");
    const QString farIp = QStringLiteral("nsenter");
    const QStringList inFarNs = {QStringLiteral("-t"), pid, QStringLiteral("-n"), ipTool};
    // The order matters: an address needs its link, IPv6 goes off before the link comes up, and
    // the default route comes last because its gateway is reachable only through the near end's
    // /24 address.
    const QList<std::pair<QString, QStringList>> steps = {
        {ipTool, {"link", "add", near, "type", "veth", "peer", "name", far, "netns", pid}},
        // Link-local IPv6 addresses would appear on the pair at their own pace and make two routing
        // snapshots differ for no reason of the program's.
        {QStringLiteral("sysctl"), {"-q", "-w", QStringLiteral("net.ipv6.conf.%1.disable_ipv6=1").arg(near)}},
        {ipTool, {"address", "add", QStringLiteral("%1/24").arg(QLatin1String(kNearAddress)), "dev", near}},
        {ipTool, {"link", "set", near, "up"}},
        {farIp, inFarNs + QStringList{"link", "set", "lo", "up"}},
        {farIp, inFarNs + QStringList{"address", "add",
                                      QStringLiteral("%1/24").arg(QLatin1String(kFarAddress)), "dev", far}},
        {farIp, inFarNs + QStringList{"link", "set", far, "up"}},
        {ipTool, {"route", "add", "default", "via", QLatin1String(kFarAddress), "dev", near}},
    };
    for (const auto& [program, arguments] : steps)
        if (const QString error = runTool(program, arguments); !error.isEmpty())
            return error;
    // A veth end is up only when its peer is too, so looking at the near end covers both.
    if (!waitUntil([&] { return ip({"-o", "link", "show", near}).contains(QLatin1String("state UP")); }))
        return QStringLiteral("the veth pair did not come up");
    return {};
}

// Moves only the calling thread. Sockets that the action opens stay in the far namespace after the
// return. The action must return normally, as the way back comes after it.
void NetworkPair::inFar(const std::function<void()>& action) const
{
    // Opened before the switch, since afterwards this path would name the far namespace.
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int far =
        ::open(QStringLiteral("/proc/%1/ns/net").arg(holder_->processId()).toLocal8Bit().constData(),
               O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home, 0);
    ASSERT_GE(far, 0);
    ASSERT_EQ(::setns(far, CLONE_NEWNET), 0);
    action();
    // Checked only after both descriptors are closed, because a failed ASSERT leaves the function.
    const int back = ::setns(home, CLONE_NEWNET);
    ::close(far);
    ::close(home);
    ASSERT_EQ(back, 0);
}

// A failing command marks the test as failed and answers empty text, but the test goes on.
QString NetworkPair::ip(const QStringList& arguments)
{
    QString out;
    const QString error = runTool(QStringLiteral("ip"), arguments, &out);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return out;
}

QString NetworkPair::routingSnapshot()
{
    QString all;
    // Rules and all tables are included, since a route outside the main table can redirect traffic
    // too. The command above each part shows where two snapshots differ.
    for (const QStringList& arguments :
         {QStringList{"-o", "link", "show"}, QStringList{"-o", "address", "show"},
          QStringList{"-4", "route", "show", "table", "all"},
          QStringList{"-6", "route", "show", "table", "all"}, QStringList{"-4", "rule", "show"},
          QStringList{"-6", "rule", "show"}})
        all += QStringLiteral("$ ip ") + arguments.join(QLatin1Char(' ')) + QLatin1Char('\n') + ip(arguments);
    return all;
}

QByteArray NetworkPair::serverConfig(int port, const QString& hiddenAddress)
{
    // The extra pair of braces makes a list holding one object. The rule sends connections for the
    // hidden address to the far end instead, and binding to the near interface keeps the server's
    // own traffic on the pair whatever the default route says.
    const nlohmann::json config = {
        {"log", {{"disabled", true}}},
        {"inbounds",
         {{{"type", "socks"},
           {"tag", "socks-in"},
           {"listen", "127.0.0.1"},
           {"listen_port", port},
           {"users", {{{"username", "u"}, {"password", "tun-pass"}}}}}}},
        {"outbounds", {{{"type", "direct"}, {"tag", "direct"}, {"bind_interface", "zv-near"}}}},
        {"route",
         {{"rules",
           {{{"ip_cidr", {hiddenAddress.toStdString() + "/32"}},
             {"action", "route-options"},
             {"override_address", kFarAddress}}}}}}};
    return QByteArray::fromStdString(config.dump());
}

QByteArray NetworkPair::serverLink(int port)
{
    // URL-safe and without padding, so that no character needs escaping in the link: the 10 bytes
    // give 14 characters in place of 16.
    const QByteArray user =
        QByteArray("u:tun-pass").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return "socks://" + user + "@127.0.0.1:" + QByteArray::number(port) + "#peer\n";
}

}  // namespace test
