#include "platform/secret_service_unlock.h"

#include <qcoro/qcorodbuspendingcall.h>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFileInfo>
#include <QObject>
#include <QTimer>
#include <coroutine>
#include <memory>

namespace {

const QString kSecretsService = QStringLiteral("org.freedesktop.secrets");
const QString kSecretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString kSecretsInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kDefaultCollection = QStringLiteral("/org/freedesktop/secrets/aliases/default");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString kBusName = QStringLiteral("zelvin-secure-store");
// An unlock prompt nobody answers does not hold the start for longer.
constexpr int kPromptWaitMs = 120000;

QCoro::Task<QDBusMessage> secretCall(QDBusConnection bus, QDBusMessage message)
{
    QDBusPendingCall pending = bus.asyncCall(message);
    const QDBusMessage reply = co_await pending;
    co_return reply;
}

QCoro::Task<QDBusMessage> busCall(QDBusConnection bus, const QString& method, QVariantList arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                          QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"), method);
    message.setArguments(arguments);
    QCoro::Task<QDBusMessage> calling = secretCall(bus, message);
    co_return co_await std::move(calling);
}

// Hears the end of one unlock prompt.
class PromptListener : public QObject {
    Q_OBJECT
public:
    bool ended = false;

public Q_SLOTS:
    void completed(bool dismissed, const QDBusVariant& result)
    {
        Q_UNUSED(result);
        Q_UNUSED(dismissed);
        end();
    }
    void end()
    {
        if (ended)
            return;
        ended = true;
        Q_EMIT done();
    }

Q_SIGNALS:
    void done();
};

struct PromptDone {
    PromptListener* listener;

    bool await_ready() const noexcept { return listener->ended; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        QObject::connect(
            listener, &PromptListener::done, listener, [waiting] { waiting.resume(); },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    void await_resume() const noexcept {}
};

}  // namespace

QString SecretServiceUnlock::sessionBusAddress()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return address;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        return QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
    return {};
}

SecretServiceUnlock::SecretServiceUnlock(const QString& address)
    : bus_(QDBusConnection::connectToBus(address, kBusName))
{
}

SecretServiceUnlock::~SecretServiceUnlock()
{
    QDBusConnection::disconnectFromBus(kBusName);
}

std::optional<QString> SecretServiceUnlock::connectError() const
{
    if (bus_.isConnected())
        return std::nullopt;
    return bus_.lastError().message();
}

QCoro::Task<bool> SecretServiceUnlock::serviceAnswers()
{
    QCoro::Task<QDBusMessage> owning = busCall(bus_, QStringLiteral("NameHasOwner"), {kSecretsService});
    const QDBusMessage owned = co_await std::move(owning);
    if (owned.type() == QDBusMessage::ReplyMessage && owned.arguments().value(0).toBool())
        co_return true;
    QCoro::Task<QDBusMessage> listing = busCall(bus_, QStringLiteral("ListActivatableNames"), {});
    const QDBusMessage activatable = co_await std::move(listing);
    co_return activatable.type() ==
        QDBusMessage::ReplyMessage&& activatable.arguments().value(0).toStringList().contains(
            kSecretsService);
}

QCoro::Task<std::optional<bool>> SecretServiceUnlock::defaultCollectionLocked()
{
    QDBusMessage message = QDBusMessage::createMethodCall(kSecretsService, kDefaultCollection,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
    message.setArguments({kCollectionInterface, QStringLiteral("Locked")});
    QCoro::Task<QDBusMessage> calling = secretCall(bus_, message);
    const QDBusMessage reply = co_await std::move(calling);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return std::nullopt;
    co_return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

QCoro::Task<QString> SecretServiceUnlock::askToUnlock()
{
    QDBusMessage unlock = QDBusMessage::createMethodCall(kSecretsService, kSecretsPath, kSecretsInterface,
                                                         QStringLiteral("Unlock"));
    unlock.setArguments({QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(kDefaultCollection)})});
    QCoro::Task<QDBusMessage> unlocking = secretCall(bus_, unlock);
    const QDBusMessage reply = co_await std::move(unlocking);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        co_return QStringLiteral("the keyring refused to unlock: ") + reply.errorMessage();
    const QString prompt = reply.arguments().at(1).value<QDBusObjectPath>().path();
    if (prompt.isEmpty() || prompt == QLatin1String("/"))
        co_return QString();
    auto listener = std::make_unique<PromptListener>();
    bus_.connect(kSecretsService, prompt, kPromptInterface, QStringLiteral("Completed"), listener.get(),
                 SLOT(completed(bool, QDBusVariant)));
    QTimer::singleShot(kPromptWaitMs, listener.get(), &PromptListener::end);
    QDBusMessage show =
        QDBusMessage::createMethodCall(kSecretsService, prompt, kPromptInterface, QStringLiteral("Prompt"));
    show.setArguments({QString()});
    QCoro::Task<QDBusMessage> showing = secretCall(bus_, show);
    const QDBusMessage shown = co_await std::move(showing);
    QString failure;
    if (shown.type() == QDBusMessage::ReplyMessage)
        co_await PromptDone{listener.get()};
    else
        failure = QStringLiteral("the keyring's unlock prompt did not open: ") + shown.errorMessage();
    bus_.disconnect(kSecretsService, prompt, kPromptInterface, QStringLiteral("Completed"), listener.get(),
                    SLOT(completed(bool, QDBusVariant)));
    co_return failure;
}

#include "secret_service_unlock.moc"
