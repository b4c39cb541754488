// The sync receiver under peers that never finish, or send a lot at once: its connections, descriptors
// and memory stay bounded, and what a peer sends in full still arrives intact.
#include "online/lan_sync_server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/path_utils.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef");

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

class LanSyncServerTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        server = std::make_unique<LanSyncServer>(true, QString(), kToken, PathUtils::cacheDir());
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0));
        QObject::connect(server.get(), &LanSyncServer::uploadStored,
                         [this](const QString& path) { stored << path; });
    }
    void TearDown() override
    {
        server.reset();
        TempProfileDir::TearDown();
    }

    // From 127.0.0.1, or from another loopback address standing for another device.
    std::unique_ptr<QTcpSocket> connectPeer(const QHostAddress& from = {}) const
    {
        auto socket = std::make_unique<QTcpSocket>();
        if (!from.isNull())
            socket->bind(from, 0);
        socket->connectToHost(QHostAddress::LocalHost, server->port());
        return socket;
    }

    std::unique_ptr<LanSyncServer> server;
    QStringList stored;
};

// A peer that uploads `size` bytes of content as one file, made up as it goes (a pattern of its own
// number), so the sender holds no more of it than the socket waits to send.
class StreamingSender {
public:
    StreamingSender(quint16 port, int number, qint64 size) : number_(number), size_(size)
    {
        const QByteArray prefix = "--B0und\r\nContent-Disposition: form-data; name=\"file\"; filename=\"s" +
                                  QByteArray::number(number) + ".zip\"\r\n\r\n";
        suffix_ = "\r\n--B0und--\r\n";
        const qint64 total = prefix.size() + size_ + suffix_.size();
        pending_ = "POST /sync-upload?token=" + kToken.toLatin1() +
                   " HTTP/1.1\r\nHost: peer\r\nContent-Type: multipart/form-data; boundary=B0und\r\n"
                   "Content-Length: " +
                   QByteArray::number(total) + "\r\n\r\n" + prefix;
        QObject::connect(&socket_, &QTcpSocket::connected, [this] { pump(); });
        QObject::connect(&socket_, &QTcpSocket::bytesWritten, [this] { pump(); });
        QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { answer_ += socket_.readAll(); });
        socket_.connectToHost(QHostAddress::LocalHost, port);
    }

    bool done() const
    {
        return socket_.state() == QAbstractSocket::UnconnectedState || answer_.endsWith("}");
    }
    QByteArray answer() const { return answer_.mid(answer_.indexOf("\r\n\r\n") + 4); }
    QByteArray digest() const { return hash_.result(); }

private:
    void pump()
    {
        while (socket_.bytesToWrite() < 256 * 1024 &&
               (!pending_.isEmpty() || sent_ < size_ || !suffix_.isEmpty())) {
            if (!pending_.isEmpty()) {
                socket_.write(pending_);
                pending_.clear();
                continue;
            }
            if (sent_ < size_) {
                QByteArray piece(int(std::min<qint64>(64 * 1024, size_ - sent_)), char('a' + number_));
                for (qsizetype i = 0; i < piece.size(); i += 4096)
                    piece[i] = char((sent_ + i) / 4096);
                hash_.addData(piece);
                sent_ += piece.size();
                socket_.write(piece);
                continue;
            }
            socket_.write(suffix_);
            suffix_.clear();
        }
    }

    QTcpSocket socket_;
    int number_;
    qint64 size_;
    qint64 sent_ = 0;
    QByteArray pending_;
    QByteArray suffix_;
    QByteArray answer_;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
};

}  // namespace

TEST_F(LanSyncServerTest, IdleAndTricklingPeersAreClosedWithinTheTimeOutAndCapped)
{
    constexpr int kPeers = 1000;
    constexpr int kTimeoutMs = 1500;
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 4 * kPeers) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4 * kPeers);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // The real time-out is long enough for a peer on a slow network; the test does not wait that long.
    LanSyncServer::setIdleTimeoutMsForTest(kTimeoutMs);
    const int descriptorsBefore = openDescriptors();

    // One peer sends its head a byte at a time, never finishing it: that keeps it busy, not in. It comes
    // from an address of its own, so the idle crowd below does not push it out first.
    std::unique_ptr<QTcpSocket> trickle = connectPeer(QHostAddress(QStringLiteral("127.0.0.2")));
    const QByteArray head = "POST /sync-upload?token=" + kToken.toLatin1() + " HTTP/1.1\r\nHost: x\r\n";
    int trickled = 0;
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        if (trickle && trickle->state() == QAbstractSocket::ConnectedState)
            trickle->write(head.mid(trickled++ % head.size(), 1));
    });
    drip.start(100);

    // One peer with the link starts a large upload and stops half-way: its part file goes with it.
    std::unique_ptr<QTcpSocket> stalled = connectPeer();
    stalled->write(
        "POST /sync-upload?token=" + kToken.toLatin1() +
        " HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 1048576\r\n\r\n"
        "--b\r\nContent-Disposition: form-data; filename=\"x.zip\"\r\n\r\n" +
        QByteArray(200 * 1024, 'x'));
    ASSERT_TRUE(test::waitUntil([&] { return stalled->bytesToWrite() == 0; })) << "the upload is under way";

    std::vector<std::unique_ptr<QTcpSocket>> idle;
    int mostOpen = 0;
    for (int i = 0; i < kPeers; ++i) {
        idle.push_back(connectPeer());
        if (i % 20 == 0)
            test::spin();
        mostOpen = std::max(mostOpen, server->openConnections());
    }
    QElapsedTimer sinceLast;
    sinceLast.start();
    const auto allClosed = [&] {
        mostOpen = std::max(mostOpen, server->openConnections());
        return trickle->state() == QAbstractSocket::UnconnectedState &&
               stalled->state() == QAbstractSocket::UnconnectedState &&
               std::all_of(idle.begin(), idle.end(),
                           [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
    };
    ASSERT_TRUE(test::waitUntil(allClosed, kTimeoutMs + 8000));
    EXPECT_LT(sinceLast.elapsed(), kTimeoutMs + 4000) << "closed by the time-out, not by the test's end";
    EXPECT_GT(trickled, 5) << "the trickling peer kept sending until it was closed";
    EXPECT_LE(mostOpen, LanSyncServer::kMaxConnections);
    EXPECT_EQ(server->openConnections(), 0);
    EXPECT_TRUE(QDir(PathUtils::cacheDir()).entryList(QDir::Files).isEmpty()) << "the half upload is gone";
    EXPECT_TRUE(stored.isEmpty());
    drip.stop();
    idle.clear();
    // The drip would write to the socket that goes next.
    drip.stop();
    trickle.reset();
    stalled.reset();
    test::spin(50);
    EXPECT_LE(openDescriptors(), descriptorsBefore + 2) << "no descriptor is left behind";

    // The slots are free again for a peer with the link.
    std::unique_ptr<QTcpSocket> peer = connectPeer();
    peer->write("GET /?token=" + kToken.toLatin1() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray reply;
    QObject::connect(peer.get(), &QTcpSocket::readyRead, [&] { reply += peer->readAll(); });
    ASSERT_TRUE(test::waitUntil([&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 ")) << reply.toStdString();
}

TEST_F(LanSyncServerTest, SixLargeUploadsAtOnceGoStraightToDiskAndArriveWhole)
{
    constexpr int kSenders = 6;
    constexpr qint64 kSize = 60LL * 1024 * 1024;
    const qint64 before = residentBytes();
    qint64 peak = before;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] { peak = std::max(peak, residentBytes()); });
    sample.start(20);

    std::vector<std::unique_ptr<StreamingSender>> senders;
    for (int i = 0; i < kSenders; ++i)
        senders.push_back(std::make_unique<StreamingSender>(server->port(), i, kSize));
    ASSERT_TRUE(test::waitUntil(
        [&] { return std::all_of(senders.begin(), senders.end(), [](const auto& s) { return s->done(); }); },
        120000));
    sample.stop();
    peak = std::max(peak, residentBytes());

    // Before, each body waited whole in memory: six of them took the program up by over 360 MB.
    const qint64 growth = peak - before;
    std::printf("resident growth under %d uploads of %lld MB: %.1f MB\n", kSenders,
                static_cast<long long>(kSize >> 20), double(growth) / (1 << 20));
    EXPECT_LT(growth, 48LL * 1024 * 1024);

    ASSERT_EQ(stored.size(), kSenders);
    QList<QByteArray> digests;
    for (const auto& sender : senders) {
        EXPECT_EQ(sender->answer(), R"({"error":""})");
        digests << sender->digest();
    }
    for (const QString& path : std::as_const(stored)) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_EQ(file.size(), kSize);
        EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        ASSERT_TRUE(hash.addData(&file));
        EXPECT_TRUE(digests.removeOne(hash.result())) << "a stored file differs from what was sent";
        file.remove();
    }
    EXPECT_EQ(QDir(PathUtils::cacheDir()).entryList(QDir::Files).size(), 0) << "no part file is left";
}

// Thirty devices hold connections open and say nothing, and the sender's own address holds more of them.
// A sender with the link's token gets in at once and delivers its archive while they are still open;
// they are closed once the time to present the token has passed.
TEST_F(LanSyncServerTest, IdlePeersWithoutTheTokenNeverKeepASenderWithItOut)
{
    std::vector<std::unique_ptr<QTcpSocket>> devices;
    for (int i = 0; i < 30; ++i)
        devices.push_back(connectPeer(QHostAddress(QStringLiteral("127.0.0.%1").arg(i + 2))));
    std::vector<std::unique_ptr<QTcpSocket>> sameAddress;
    for (int i = 0; i < 2 * LanSyncServer::kMaxUnauthenticatedPerPeer; ++i)
        sameAddress.push_back(connectPeer());
    const auto connected = [](const auto& s) { return s->state() == QAbstractSocket::ConnectedState; };
    ASSERT_TRUE(test::waitUntil([&] {
        return std::all_of(devices.begin(), devices.end(), connected) &&
               server->unauthenticatedConnections() == 30 + LanSyncServer::kMaxUnauthenticatedPerPeer;
    })) << server->unauthenticatedConnections();

    int waitingAtDelivery = -1;
    QObject::connect(server.get(), &LanSyncServer::uploadStored,
                     [&] { waitingAtDelivery = server->unauthenticatedConnections(); });
    StreamingSender sender(server->port(), 1, 256 * 1024);
    ASSERT_TRUE(test::waitUntil([&] { return sender.done(); }));
    EXPECT_EQ(sender.answer(), R"({"error":""})");
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(QFileInfo(stored[0]).size(), 256 * 1024);
    // Every device was still waiting when the archive arrived; the sender took the place of the oldest
    // waiting connection of its own address.
    EXPECT_EQ(waitingAtDelivery, 30 + LanSyncServer::kMaxUnauthenticatedPerPeer - 1);

    const auto closed = [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; };
    EXPECT_TRUE(test::waitUntil([&] {
        return std::all_of(devices.begin(), devices.end(), closed) &&
               std::all_of(sameAddress.begin(), sameAddress.end(), closed);
    }));
    EXPECT_EQ(server->openConnections(), 0);
}
