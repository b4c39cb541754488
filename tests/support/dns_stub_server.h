#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUdpSocket>
#include <optional>

#include "foundation/return_result.h"

namespace test {

// A DNS server on 127.0.0.1 that answers every A question with 192.0.2.1, over UDP or over TCP (with
// the two-byte length prefix), after `delayMs`, or never when it is silent.
class DnsStubServer : public QObject {
public:
    enum class Transport { udp, tcp };

    explicit DnsStubServer(Transport transport, int delayMs = 0, bool silent = false);
    // Binds a free port; false when that failed.
    bool listen();
    quint16 port() const { return port_; }
    // "udp://127.0.0.1:<port>" or "tcp://127.0.0.1:<port>".
    QString url() const;
    int queries() const { return queries_; }
    // A silent server reads every query and answers none.
    void setSilent(bool silent) { silent_ = silent; }
    // Answers A questions with `ipv4` (host order) in place of 192.0.2.1, and other questions with no
    // record, as a resolver holding only that address would.
    void setAnswerAddress(quint32 ipv4) { answer_ = ipv4; }

    // The answer to a query message: the same id and question, one A record (none with `onlyA` when
    // the question is not for an A record).
    static QByteArray answerTo(const QByteArray& query, quint32 ipv4 = 0xc0000201, bool onlyA = false);
    // An A question for `domain` with id `id`.
    static QByteArray questionFor(const QString& domain, quint16 id);

private:
    void readUdp();
    void acceptTcp();

    Transport transport_;
    int delayMs_;
    bool silent_;
    quint16 port_ = 0;
    int queries_ = 0;
    std::optional<quint32> answer_;
    QUdpSocket udp_;
    QTcpServer tcp_;
};

// Asks the server at `url` (udp:// or tcp:// on 127.0.0.1; nothing else is ever contacted) for the A
// record of `domain` and answers the milliseconds until the reply, or an error text on a time-out or a
// refused address.
QCoro::Task<ReturnResult<qint64>> timeDnsQuery(QString url, QString domain, int timeoutMs);

}  // namespace test
