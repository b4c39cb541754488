#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace test {

// A real WebDAV server (the system's web server with its DAV modules) on 127.0.0.1 at a free port,
// serving one folder to one account over basic authentication, with a configuration of its own in a
// temporary folder. Ended with the object.
class WebdavServer {
public:
    static inline const QString kUser = QStringLiteral("backup-user");
    static inline const QString kPassword = QStringLiteral("s3cret pass");

    WebdavServer();
    ~WebdavServer();
    WebdavServer(const WebdavServer&) = delete;
    WebdavServer& operator=(const WebdavServer&) = delete;

    // Starts it and waits until it answers; false with `whyNot()` set when it cannot run here.
    bool start();
    QString whyNot() const { return whyNot_; }
    void stop();

    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>/dav" (the served folder is its root).
    QString url() const;
    // The served folder on disk.
    QString root() const;
    // The requests it answered, oldest first: method, path, status and the account ("-" for none).
    QStringList requests() const;

    // Lets the server's workers write into `folder` (a volume mounted over part of the served folder).
    static void letServerWrite(const QString& folder);

    // Freezes and thaws the server's processes: a frozen server takes connections and answers nothing.
    void freeze();
    void thaw();

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    QString whyNot_;
    bool frozen_ = false;
};

}  // namespace test
