#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// The small HTTP server of the local-network sync while its screen is open: "/" answers that it is
// there, the sending side serves one archive at "/sync-download", the receiving side takes one archive
// at "/sync-upload" (a multipart body with one file). Every route asks for the link's token, so only a
// peer that read the link gets in; a body above the cap is refused before it is read; an upload is
// stored under a name of the program's own, whatever the peer calls it.
class LanSyncServer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxUploadBytes = 64LL * 1024 * 1024;
    static constexpr qsizetype kMaxHeadBytes = 16 * 1024;

    // `archivePath`: the file the sending side serves; `saveDir`: where the receiving side stores uploads.
    LanSyncServer(bool receive, QString archivePath, QString token, QString saveDir,
                  QObject* parent = nullptr);
    ~LanSyncServer() override;

    bool listen(const QHostAddress& address, quint16 port, QString* error = nullptr);
    quint16 port() const { return server_.serverPort(); }
    void close();

    // A random token of 128 bits as 32 hexadecimal digits.
    static QString newToken();

    // One uploaded file read from a multipart body: the error text ("" when a file was found), and the
    // file's name and bytes.
    struct Upload {
        QString error;
        QString fileName;
        QByteArray content;
    };
    static Upload parseUpload(const QByteArray& contentType, const QByteArray& body);
    // {"error": text}, the text escaped as JSON needs.
    static QByteArray uploadAnswer(const QString& error);

    static void setMaxUploadBytesForTest(qint64 bytes);
    static void resetForTest();

Q_SIGNALS:
    // An upload was stored at `path`; the receiver restores it and deletes it.
    void uploadStored(const QString& path);

private:
    struct Pending {
        QByteArray buffer;
        bool headRead = false;
        QByteArray method;
        QByteArray target;
        QHash<QByteArray, QByteArray> headers;
        qint64 bodyLength = 0;
    };

    void onConnection();
    void onReadable(QTcpSocket* socket);
    void answer(QTcpSocket* socket, int status, const QByteArray& body = {});
    void handle(QTcpSocket* socket, Pending& request, const QByteArray& body);
    void serveDownload(QTcpSocket* socket);
    QString storeUpload(const QByteArray& content);
    bool tokenMatches(const QByteArray& target) const;

    bool receive_;
    QString archivePath_;
    QString token_;
    QString saveDir_;
    QTcpServer server_;
    QHash<QTcpSocket*, Pending> pending_;
};
