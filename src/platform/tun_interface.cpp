#include "platform/tun_interface.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_LINUX
#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
const QString kAdapterName = QStringLiteral("Zelvin TUN Network Adapter");
const QString kUserConfigAdapterName = QStringLiteral("Zelvin TUN Network Adapter for Origin sb");
#else
const QString kNamePrefix = QStringLiteral("zelvin-tun");
// Far more than one machine runs at once; past it the last name is used and the core says why.
constexpr int kNameChoices = 100;
#endif

bool systemHasInterface(const QString& name)
{
#ifdef Q_OS_LINUX
    return ::if_nametoindex(name.toLocal8Bit().constData()) != 0;
#else
    Q_UNUSED(name);
    return false;
#endif
}

#ifdef Q_OS_LINUX

// The core's defaults for an automatic route: its policy rules take the priorities from the first to
// ten after it, its routes one table of their own.
constexpr quint32 kCoreRuleFirst = 9000;
constexpr quint32 kCoreRuleLast = kCoreRuleFirst + 10;
constexpr quint32 kCoreRouteTable = 2022;

// One request-and-answer conversation with the kernel's routing.
class RouteSocket {
public:
    RouteSocket()
    {
        fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd_ < 0)
            return;
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RouteSocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RouteSocket(const RouteSocket&) = delete;
    RouteSocket& operator=(const RouteSocket&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    // Sends one message and hands every message of the answer to `each`; answers the error number
    // the kernel gave (0 when none).
    template <typename Each>
    int exchange(QByteArray message, Each each)
    {
        auto* header = reinterpret_cast<nlmsghdr*>(message.data());
        header->nlmsg_seq = ++sequence_;
        if (::send(fd_, message.constData(), size_t(message.size()), 0) < 0)
            return errno;
        QByteArray buffer(64 * 1024, Qt::Uninitialized);
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer.data(), size_t(buffer.size()), 0);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            int left = int(got);
            for (auto* h = reinterpret_cast<const nlmsghdr*>(buffer.constData()); NLMSG_OK(h, left);
                 h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_seq != sequence_)
                    continue;
                if (h->nlmsg_type == NLMSG_DONE)
                    return 0;
                if (h->nlmsg_type == NLMSG_ERROR) {
                    const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                    return -e->error;
                }
                each(h);
            }
        }
    }

private:
    int fd_ = -1;
    quint32 sequence_ = 0;
};

template <typename Body>
QByteArray request(quint16 type, quint16 flags, const Body& body)
{
    QByteArray message(int(NLMSG_SPACE(sizeof(Body))), '\0');
    auto* header = reinterpret_cast<nlmsghdr*>(message.data());
    header->nlmsg_len = NLMSG_LENGTH(sizeof(Body));
    header->nlmsg_type = type;
    header->nlmsg_flags = flags;
    std::memcpy(NLMSG_DATA(header), &body, sizeof(Body));
    return message;
}

void appendU32(QByteArray& message, quint16 type, quint32 value)
{
    auto* header = reinterpret_cast<nlmsghdr*>(message.data());
    const int at = int(NLMSG_ALIGN(header->nlmsg_len));
    message.resize(at + int(RTA_SPACE(sizeof value)), '\0');
    header = reinterpret_cast<nlmsghdr*>(message.data());
    auto* attribute = reinterpret_cast<rtattr*>(message.data() + at);
    attribute->rta_type = type;
    attribute->rta_len = RTA_LENGTH(sizeof value);
    std::memcpy(RTA_DATA(attribute), &value, sizeof value);
    header->nlmsg_len = quint32(at) + RTA_SPACE(sizeof value);
}

// The 32-bit attribute of one type, or the fallback.
quint32 attributeU32(const rtattr* first, int length, quint16 type, quint32 fallback)
{
    for (const rtattr* a = first; RTA_OK(a, length); a = RTA_NEXT(a, length))
        if (a->rta_type == type && RTA_PAYLOAD(a) >= sizeof(quint32)) {
            quint32 value = 0;
            std::memcpy(&value, RTA_DATA(a), sizeof value);
            return value;
        }
    return fallback;
}

struct FoundRule {
    unsigned char family;
    quint32 priority;
};

QString failure(const char* what, int error)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(error)));
}

void removeRules(RouteSocket& socket, TunInterface::Cleanup& done, bool remove)
{
    QList<FoundRule> found;
    for (const unsigned char family : {AF_INET, AF_INET6}) {
        fib_rule_hdr filter{};
        filter.family = family;
        const int error = socket.exchange(
            request(RTM_GETRULE, NLM_F_REQUEST | NLM_F_DUMP, filter), [&found](const nlmsghdr* h) {
                if (h->nlmsg_type != RTM_NEWRULE)
                    return;
                const auto* rule = static_cast<const fib_rule_hdr*>(NLMSG_DATA(h));
                const auto* first = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(rule) +
                                                                    NLMSG_ALIGN(sizeof(fib_rule_hdr)));
                const int length = int(h->nlmsg_len) - int(NLMSG_LENGTH(sizeof(fib_rule_hdr)));
                const quint32 priority = attributeU32(first, length, FRA_PRIORITY, 0);
                const quint32 table = attributeU32(first, length, FRA_TABLE, rule->table);
                if ((priority >= kCoreRuleFirst && priority <= kCoreRuleLast) || table == kCoreRouteTable)
                    found.append({rule->family, priority});
            });
        // A system without IPv6 has no rules of it to list.
        if (error != 0 && !(family == AF_INET6 && error == EAFNOSUPPORT)) {
            done.error = failure("list policy rules", error);
            return;
        }
    }
    if (!remove) {
        done.rules = int(found.size());
        return;
    }
    for (const FoundRule& rule : found) {
        fib_rule_hdr match{};
        match.family = rule.family;
        QByteArray message = request(RTM_DELRULE, NLM_F_REQUEST | NLM_F_ACK, match);
        appendU32(message, FRA_PRIORITY, rule.priority);
        const int error = socket.exchange(message, [](const nlmsghdr*) {});
        if (error == 0)
            ++done.rules;
        else if (error != ENOENT && done.error.isEmpty())
            done.error = failure("remove a policy rule", error);
    }
}

void removeRoutes(RouteSocket& socket, TunInterface::Cleanup& done, bool remove)
{
    // The kernel takes the routes through the interface with it; what names the table and outlives
    // the interface goes here, each sent back as it was listed.
    QList<QByteArray> found;
    for (const unsigned char family : {AF_INET, AF_INET6}) {
        rtmsg filter{};
        filter.rtm_family = family;
        const int error = socket.exchange(
            request(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, filter), [&found](const nlmsghdr* h) {
                if (h->nlmsg_type != RTM_NEWROUTE)
                    return;
                const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(h));
                const quint32 table =
                    attributeU32(RTM_RTA(route), int(RTM_PAYLOAD(h)), RTA_TABLE, route->rtm_table);
                if (table == kCoreRouteTable)
                    found.append(QByteArray(reinterpret_cast<const char*>(h), int(h->nlmsg_len)));
            });
        if (error != 0 && !(family == AF_INET6 && error == EAFNOSUPPORT)) {
            if (done.error.isEmpty())
                done.error = failure("list routes", error);
            return;
        }
    }
    if (!remove) {
        done.routes = int(found.size());
        return;
    }
    for (QByteArray& message : found) {
        auto* header = reinterpret_cast<nlmsghdr*>(message.data());
        header->nlmsg_type = RTM_DELROUTE;
        header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
        const int error = socket.exchange(message, [](const nlmsghdr*) {});
        if (error == 0)
            ++done.routes;
        else if (error != ENOENT && error != ESRCH && done.error.isEmpty())
            done.error = failure("remove a route", error);
    }
}

#endif

// Which interface names the system holds, as a test says; empty for the system's own answer.
std::function<bool(const QString&)>& interfaceExistsSeam()
{
    static std::function<bool(const QString&)> exists;
    return exists;
}

}  // namespace

QString TunInterface::nameForProgram()
{
#ifdef Q_OS_WIN
    return kAdapterName;
#else
    const std::function<bool(const QString&)> exists =
        interfaceExistsSeam() ? interfaceExistsSeam()
                              : std::function<bool(const QString&)>(systemHasInterface);
    QString name;
    for (int n = 0; n < kNameChoices; ++n) {
        name = kNamePrefix + QString::number(n);
        if (!exists(name))
            break;
    }
    return name;
#endif
}

QString TunInterface::nameForUserConfig()
{
#ifdef Q_OS_WIN
    return kUserConfigAdapterName;
#else
    return nameForProgram();
#endif
}

namespace {

TunInterface::Cleanup walkLeftovers(bool remove)
{
    TunInterface::Cleanup done;
#ifdef Q_OS_LINUX
    RouteSocket socket;
    if (!socket.isOpen()) {
        done.error = failure("open the routing socket", errno);
        return done;
    }
    removeRules(socket, done, remove);
    removeRoutes(socket, done, remove);
#else
    Q_UNUSED(remove);
#endif
    return done;
}

}  // namespace

TunInterface::Cleanup TunInterface::removeLeftovers()
{
    return walkLeftovers(true);
}

TunInterface::Cleanup TunInterface::findLeftovers()
{
    return walkLeftovers(false);
}

bool TunInterface::programTunUp()
{
#ifdef Q_OS_LINUX
    // Only a TUN device counts: another program's interface may hold one of the names.
    const QDir devices(QStringLiteral("/sys/class/net"));
    for (const QString& name :
         devices.entryList({kNamePrefix + QLatin1Char('*')}, QDir::AllEntries | QDir::System))
        if (QFileInfo::exists(devices.filePath(name) + QStringLiteral("/tun_flags")))
            return true;
#endif
    return false;
}

void TunInterface::setInterfaceExistsForTest(std::function<bool(const QString&)> exists)
{
    interfaceExistsSeam() = std::move(exists);
}

void TunInterface::resetForTest()
{
    interfaceExistsSeam() = nullptr;
}
