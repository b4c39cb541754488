/*
 * Answers DNS questions on a loopback socket with one fixed address, so that tests can time
 * lookups or let them fail without a real resolver. listen() opens the one socket its transport
 * needs; after that the event loop drives readUdp or acceptTcp, which cut the input into messages,
 * count them and send back what answerTo builds once the delay has passed. timeDnsQuery is the
 * client side: it sends a message from questionFor and measures the time until bytes come back.
 */
#include "support/dns_stub_server.h"

#include <qcoro/qcorosignal.h>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

namespace test {

DnsStubServer::DnsStubServer(Transport transport, int delayMs, bool silent)
    : transport_(transport), delayMs_(delayMs), silent_(silent)
{
}

bool DnsStubServer::listen()
{
    if (transport_ == Transport::udp) {
        if (!udp_.bind(QHostAddress::LocalHost, 0))
            return false;
        port_ = udp_.localPort();
        connect(&udp_, &QUdpSocket::readyRead, this, &DnsStubServer::readUdp);
        return true;
    }
    if (!tcp_.listen(QHostAddress::LocalHost, 0))
        return false;
    port_ = tcp_.serverPort();
    connect(&tcp_, &QTcpServer::newConnection, this, &DnsStubServer::acceptTcp);
    return true;
}

// Before listen() has succeeded the port here is 0, which timeDnsQuery refuses.
QString DnsStubServer::url() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(transport_ == Transport::udp ? QStringLiteral("udp") : QStringLiteral("tcp"))
        .arg(port_);
}

// Writes each label behind its length byte: "a.bc" becomes 12 header bytes, 01 61 02 62 63 00,
// then type and class, 22 bytes in all. A trailing dot changes nothing, since an empty label would
// end the name early.
QByteArray DnsStubServer::questionFor(const QString& domain, quint16 id)
{
    QByteArray out(12, '\0');
    qToBigEndian<quint16>(id, out.data());
    out[2] = 0x01;  // recursion desired
    out[5] = 0x01;  // one question
    for (const QString& label : domain.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        const QByteArray bytes = label.toLatin1();
        out.append(char(bytes.size()));
        out.append(bytes);
    }
    out.append('\0');
    out.append(QByteArray::fromHex("00010001"));  // A, IN
    return out;
}

QByteArray DnsStubServer::answerTo(const QByteArray& query, quint32 ipv4, bool onlyA)
{
    if (query.size() < 12)
        return {};
    // The question ends after its name's zero byte and four bytes of type and class.
    int at = 12;
    // Each step jumps over a length byte and its label: for "a.bc" the offset goes 12, 14, 17, and
    // the question ends at 22.
    while (at < query.size() && query[at] != '\0')
        at += 1 + quint8(query[at]);
    const int questionEnd = at + 5;
    // Also catches a name that ran past the end, and keeps the type bytes read below within the
    // query.
    if (questionEnd > query.size())
        return {};
    QByteArray out = query.left(questionEnd);
    out[2] = char(0x81);  // a response, recursion desired
    out[3] = char(0x80);  // recursion available, no error
    // Records that followed the question were cut off above, so their counts must be zero too.
    out[6] = 0x00;
    out[8] = out[9] = out[10] = out[11] = 0x00;
    const bool forA = query[at + 1] == 0x00 && query[at + 2] == 0x01;
    if (onlyA && !forA) {
        // No error and no record tells the client that the name exists without this type.
        out[7] = 0x00;
        return out;
    }
    out[7] = 0x01;                                                // one answer
    // c00c points back to offset 12, where the question's name starts.
    out.append(QByteArray::fromHex("c00c000100010000003c0004"));  // the name, A, IN, TTL 60, 4 bytes
    QByteArray address(4, '\0');
    qToBigEndian<quint32>(ipv4, address.data());
    return out + address;
}

void DnsStubServer::readUdp()
{
    // Drains the socket, because Qt does not signal again for datagrams left unread.
    while (udp_.hasPendingDatagrams()) {
        QHostAddress sender;
        quint16 senderPort = 0;
        QByteArray query(int(udp_.pendingDatagramSize()), '\0');
        udp_.readDatagram(query.data(), query.size(), &sender, &senderPort);
        ++queries_;
        if (silent_)
            continue;
        const QByteArray answer = answerTo(query, answer_.value_or(0xc0000201), answer_.has_value());
        QTimer::singleShot(delayMs_, this, [this, answer, sender, senderPort] {
            udp_.writeDatagram(answer, sender, senderPort);
        });
    }
}

void DnsStubServer::acceptTcp()
{
    while (QTcpSocket* socket = tcp_.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
            while (buffer.size() >= 2) {
                const int length = qFromBigEndian<quint16>(buffer.constData());
                // TCP may split a message anywhere: with 10 of 24 bytes here, the length reads 22,
                // and the rest is awaited with the bytes kept in the socket's property.
                if (buffer.size() < 2 + length)
                    break;
                const QByteArray query = buffer.mid(2, length);
                buffer.remove(0, 2 + length);
                ++queries_;
                if (silent_)
                    continue;
                QByteArray answer = answerTo(query, answer_.value_or(0xc0000201), answer_.has_value());
                QByteArray framed(2, '\0');
                qToBigEndian<quint16>(quint16(answer.size()), framed.data());
                framed += answer;
                // The timer belongs to the server, which can outlive a socket that disconnects
                // during the delay.
                QPointer<QTcpSocket> alive(socket);
                QTimer::singleShot(delayMs_, this, [alive, framed] {
                    if (alive)
                        alive->write(framed);
                });
            }
            socket->setProperty("buffer", buffer);
        });
    }
}

// The strings are taken by value because the coroutine still needs them after its caller's
// temporaries have gone.
QCoro::Task<ReturnResult<qint64>> timeDnsQuery(QString url, QString domain, int timeoutMs)
{
    const QUrl parsed(url);
    if (parsed.host() != QLatin1String("127.0.0.1") || parsed.port() <= 0)
        co_return ReturnResult<qint64>::failure(QStringLiteral("refused in tests: ") + url);
    const QByteArray question = DnsStubServer::questionFor(domain, 0x4242);
    QElapsedTimer clock;
    clock.start();
    if (parsed.scheme() == QLatin1String("udp")) {
        QUdpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(parsed.port()));
        socket.write(question);
        const auto ready =
            co_await qCoro(&socket, &QUdpSocket::readyRead, std::chrono::milliseconds(timeoutMs));
        if (!ready)
            co_return ReturnResult<qint64>::failure(QStringLiteral("dns query timed out"));
        co_return ReturnResult<qint64>::success(clock.elapsed());
    }
    if (parsed.scheme() == QLatin1String("tcp")) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(parsed.port()));
        QByteArray framed(2, '\0');
        qToBigEndian<quint16>(quint16(question.size()), framed.data());
        // Qt holds the bytes until the connection stands, so the measured time includes
        // connecting. Only readyRead is awaited: a refused connection ends as a time-out too.
        socket.write(framed + question);
        const auto ready =
            co_await qCoro(&socket, &QTcpSocket::readyRead, std::chrono::milliseconds(timeoutMs));
        if (!ready)
            co_return ReturnResult<qint64>::failure(QStringLiteral("dns query timed out"));
        co_return ReturnResult<qint64>::success(clock.elapsed());
    }
    co_return ReturnResult<qint64>::failure(QStringLiteral("unsupported in tests: ") + url);
}

}  // namespace test
