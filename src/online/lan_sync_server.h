#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <memory>
#include <optional>

class QFile;
class QIODevice;
class QTcpSocket;
class QTemporaryFile;
class QTimer;

// The small HTTP server of the local-network sync while its screen is open: "/" answers that it is
// there, the sending side serves one archive at "/sync-download", the receiving side takes one archive
// at "/sync-upload" (a multipart body with one file). Every route asks for the link's token, so only a
// peer that read the link gets in; a body above the cap is refused before it is read; an upload is
// stored under a name of the program's own, whatever the peer calls it.
//
// Whatever peers do, the server's own cost stays bounded: a connection that has not presented the token
// within the token time-out is closed, one that then sends nothing for the idle time-out is closed, and
// bodies pass through in small pieces, an upload straight into its file and an archive straight from its
// file. Connections that have not shown the token yet never take the place of one that has: they have
// slots of their own, a few per peer address, and a newcomer takes the place of the oldest of them, so
// a peer that opens connections and says nothing can keep neither the sender nor another peer out.
class LanSyncServer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxUploadBytes = 64LL * 1024 * 1024;
    static constexpr qsizetype kMaxHeadBytes = 16 * 1024;
    static constexpr int kIdleTimeoutSeconds = 20;
    static constexpr int kTokenTimeoutSeconds = 3;
    // Connections that presented the token.
    static constexpr int kMaxConnections = 16;
    // Connections still to present it: in all, and from one peer address.
    static constexpr int kMaxUnauthenticated = 64;
    static constexpr int kMaxUnauthenticatedPerPeer = 8;

    // `archivePath`: the file the sending side serves; `saveDir`: where the receiving side stores uploads.
    LanSyncServer(bool receive, QString archivePath, QString token, QString saveDir,
                  QObject* parent = nullptr);
    ~LanSyncServer() override;

    bool listen(const QHostAddress& address, quint16 port, QString* error = nullptr);
    quint16 port() const { return server_.serverPort(); }
    void close();
    // Connections held open right now, and those of them that have not presented the token.
    int openConnections() const { return int(connections_.size()); }
    int unauthenticatedConnections() const;

    // A random token of 128 bits as 32 hexadecimal digits.
    static QString newToken();

    // One uploaded file read from a multipart body: the error text ("" when a file was found), and the
    // file's name and bytes.
    struct Upload {
        QString error;
        QString fileName;
        QByteArray content;
    };
    // Reads a multipart body piece by piece, as it arrives: the first part's content goes to `sink`,
    // everything else is only looked at, so what it keeps is a few kilobytes whatever the body's size.
    class UploadReader {
    public:
        UploadReader(const QByteArray& contentType, QIODevice* sink);
        // False once the content type has no boundary, a part's head is too large or the sink failed.
        bool feed(const QByteArray& piece);
        // After the last piece: the outcome (without the content, which is in the sink).
        Upload finish();

    private:
        enum class Step { preamble, afterDelimiter, head, body, done, failed };
        void run();
        void emitContent(qsizetype count);

        QByteArray delimiter_;  // "--" + boundary
        QByteArray partEnd_;    // "\r\n" + delimiter
        QIODevice* sink_;
        QByteArray buffer_;
        Step step_;
        int parts_ = 0;
        QByteArray firstHead_;
        QString error_;
    };
    static Upload parseUpload(const QByteArray& contentType, const QByteArray& body);
    // {"error": text}, the text escaped as JSON needs.
    static QByteArray uploadAnswer(const QString& error);

    static void setMaxUploadBytesForTest(qint64 bytes);
    // The idle time-out in milliseconds, so a test need not wait for the real one.
    static void setIdleTimeoutMsForTest(int ms);
    static void resetForTest();

Q_SIGNALS:
    // An upload was stored at `path`; the receiver restores it and deletes it.
    void uploadStored(const QString& path);

private:
    struct Connection {
        QByteArray buffer;
        bool headRead = false;
        QByteArray method;
        QByteArray target;
        QHash<QByteArray, QByteArray> headers;
        qint64 bodyLength = 0;
        qint64 bodyRead = 0;
        QTimer* idle = nullptr;
        std::unique_ptr<QTemporaryFile> uploadFile;
        std::unique_ptr<UploadReader> reader;
        std::unique_ptr<QFile> download;
        bool answered = false;
        // The request's head carried the token.
        bool authenticated = false;
        QHostAddress peer;
        // Order of arrival: the oldest waiting connection is the one to give way.
        quint64 serial = 0;
    };

    void onConnection();
    void onReadable(QTcpSocket* socket);
    bool readHead(QTcpSocket* socket, Connection& request);
    void readBody(QTcpSocket* socket, Connection& request);
    void answer(QTcpSocket* socket, int status, const QByteArray& body = {});
    void finishUpload(QTcpSocket* socket, Connection& request);
    void serveDownload(QTcpSocket* socket, Connection& request);
    void sendMore(QTcpSocket* socket);
    void forget(QTcpSocket* socket);
    // Makes room for one more connection from `peer` that has not presented the token yet.
    void makeRoomFor(const QHostAddress& peer);
    void dropOldestUnauthenticated(const std::optional<QHostAddress>& peer);
    // The connection presented the token: false (and answered) when the slots for those are full.
    bool admit(QTcpSocket* socket, Connection& request);
    QString storedPath() const;
    bool tokenMatches(const QByteArray& target) const;

    bool receive_;
    QString archivePath_;
    QString token_;
    QString saveDir_;
    QTcpServer server_;
    QHash<QTcpSocket*, std::shared_ptr<Connection>> connections_;
    quint64 nextSerial_ = 0;
};
