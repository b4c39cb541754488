#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QLocalServer;
class QLocalSocket;

// One running instance per user: the first start listens on a local socket in its user's own runtime
// folder that only its user may open; a later start hands its arguments to it as one JSON array of
// texts and ends. Either side talks only to a peer that runs as the same user.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static inline const QString kName = QStringLiteral("zelvin_single_identifier");
    // A message larger than this is not an argument list; the connection is dropped.
    static constexpr qint64 kMaxMessageBytes = 1 << 20;
    // A connection that has not finished its message by then is closed.
    static constexpr int kMessageTimeoutMs = 3000;
    // Connections open at once beyond this are closed at once.
    static constexpr int kMaxOpenConnections = 8;

    // Where a plain name lives: the user's own runtime folder, under the name and a digest of the
    // profile folder, whatever the environment's runtime variable says. A name with a folder in it
    // stays as it is.
    static QString serverPath(const QString& name);
    // The same for the program that runs on `profileDir`.
    static QString serverPath(const QString& name, const QString& profileDir);
    // This user's own runtime folder, from the user id alone (the system's per-user folder, else one of
    // the program's own in /tmp); empty when neither is this user's and private.
    static QString ownRuntimeFolder();

    explicit SingleInstance(QString name = kName, QObject* parent = nullptr);
    ~SingleInstance() override;

    // What became of arguments handed to a running instance: none listens, it took them, or it is there
    // but did not take them (its start is not far enough for a link, it is quitting, it did not answer).
    enum class Handover { noInstance, taken, refused };
    // Hands `args` to the instance that listens, when one does, and waits for its answer.
    static Handover handOver(const QString& name, const QStringList& args, int timeoutMs = 2000);
    static bool sendToRunning(const QString& name, const QStringList& args, int timeoutMs = 2000)
    {
        return handOver(name, args, timeoutMs) == Handover::taken;
    }
    // Starts listening; a socket left behind by a crashed run is removed first. False when it cannot.
    bool listen();
    bool listening() const;

    // A message's argument list, or none when it is not a JSON array (texts only).
    static std::optional<QStringList> decode(const QByteArray& message);
    static QByteArray encode(const QStringList& args);

    // Decides whether a message's arguments were taken; without one every message is.
    void setHandler(std::function<bool(const QStringList&)> handler) { handler_ = std::move(handler); }

Q_SIGNALS:
    void messageReceived(const QStringList& args);

private:
    void accept();
    void finish(QLocalSocket* socket);
    // Closes a connection without reading it.
    void drop(QLocalSocket* socket);
    // Frees the connection's slot once; false when it was freed already.
    bool release(QLocalSocket* socket);

    // Answers the sender when its message ended with a line break.
    void answer(QLocalSocket* socket);

    QString name_;
    std::function<bool(const QStringList&)> handler_;
    QLocalServer* server_ = nullptr;
    int open_ = 0;
};
