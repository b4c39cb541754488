#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// One running instance per user: the first start listens on a local socket that only its user may
// open; a later start hands its arguments to it as one JSON array of texts and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static inline const QString kName = QStringLiteral("zelvin_single_identifier");
    // A message larger than this is not an argument list; the connection is dropped.
    static constexpr qint64 kMaxMessageBytes = 1 << 20;

    explicit SingleInstance(QString name = kName, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands `args` to the instance that listens, when one does. Answers whether it took them.
    static bool sendToRunning(const QString& name, const QStringList& args, int timeoutMs = 2000);
    // Starts listening; a socket left behind by a crashed run is removed first. False when it cannot.
    bool listen();
    bool listening() const;

    // A message's argument list, or none when it is not a JSON array (texts only).
    static std::optional<QStringList> decode(const QByteArray& message);
    static QByteArray encode(const QStringList& args);

Q_SIGNALS:
    void messageReceived(const QStringList& args);

private:
    void accept();
    void finish(QLocalSocket* socket);

    QString name_;
    QLocalServer* server_ = nullptr;
};
