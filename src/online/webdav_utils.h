#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>

#include "foundation/return_result.h"

class QNetworkAccessManager;

// One configured client for the user's WebDAV server: the server address (blanks and one trailing "/"
// removed), the account, and the local mixed port it goes through (0: direct).
struct WebdavConnection {
    QUrl server;
    QString user;
    QString password;
    int proxyPort = 0;
    std::shared_ptr<QNetworkAccessManager> client;
};

// What went wrong with one request: the client's own description (the reason phrase when the server
// answered), and the status when it answered.
struct WebdavFailure {
    QString message;
    std::optional<int> status;

    QString text() const;
};

// The backup archives in the folder "zelvin/" of the user's WebDAV server: connect (and make the
// folder), list, upload, download and delete. Every failure comes back as an error text; nothing
// throws. A request that sends nothing and hears nothing for the inactivity time-out is given up.
class WebdavUtils {
public:
    static inline const QString kFolder = QStringLiteral("zelvin/");
    // The marker in front of a connection error that the server itself gave: trying the same request
    // through another port would get the same answer.
    static inline const QString kContinueMarker = QStringLiteral("!continue:");
    static constexpr int kInactivityTimeoutMs = 8000;

    static QCoro::Task<ReturnResult<WebdavConnection>> connect(int proxyPort, QString url, QString user,
                                                               QString password);
    static QCoro::Task<ReturnResult<QStringList>> list(WebdavConnection client);
    static QCoro::Task<std::optional<ReturnResultError>> upload(WebdavConnection client, QString localPath,
                                                                QString name);
    // The body replaces `localPath` only once it arrived whole.
    static QCoro::Task<std::optional<ReturnResultError>> download(WebdavConnection client, QString localPath,
                                                                  QString name);
    static QCoro::Task<std::optional<ReturnResultError>> remove(WebdavConnection client, QString name);

    static bool isInnerError(const WebdavFailure& failure);
    static QString convertInnerError(const WebdavFailure& failure);

    // The address of `name` in the folder, the name encoded as one path segment.
    static QUrl remoteUrl(const WebdavConnection& client, const QString& name);
    // The file names of a PROPFIND answer (no collections), in the answer's order; none with `error` set
    // when the answer is no readable multistatus document.
    static std::optional<QStringList> parseListing(const QByteArray& xml, QString* error = nullptr);

    // The largest archive a download takes.
    static constexpr qint64 kMaxDownloadBytes = 256LL * 1024 * 1024;

    static void setInactivityTimeoutForTest(int ms);
    static void resetForTest();
};
