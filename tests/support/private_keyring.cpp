/*
 * Runs a real GNOME keyring on a bus that can start nothing but a fake unlock prompter.
 * IsolatedBus writes the bus configuration and owns that daemon; PrivateKeyring starts the keyring
 * on it, points this process's environment at it and then steers it through Secret Service calls
 * on its own connection. Most of these calls look up the default collection afresh, so they follow
 * the alias as it is dropped and restored. Failures of both classes end up in the bus's `error`,
 * which get() copies to where failure() can read it.
 */
#include "support/private_keyring.h"

#include <sys/prctl.h>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <csignal>

#include "support/wait.h"

namespace test {

namespace {

const QString kKeyringPassword = QStringLiteral("keyring-test-password");
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kSecretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString kSecretsService = QStringLiteral("org.freedesktop.Secret.Service");

// A helper process that ends with the test process, even when that one is killed.
QProcess* childProcess()
{
    auto* process = new QProcess;
    // The modifier runs in the child between fork and exec, so the request is in place before the
    // helper's own code starts.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    return process;
}

bool writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

QDBusMessage secretsCall(const QString& path, const QString& interface, const QString& method,
                         const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kSecrets, path, interface, method);
    message.setArguments(arguments);
    return message;
}

// Kept outside the keyring object, because get() answers null on failure and the caller then has
// no object to ask.
QString& failureText()
{
    static QString text;
    return text;
}

}  // namespace

IsolatedBus::~IsolatedBus()
{
    if (daemon_) {
        daemon_->kill();
        daemon_->waitForFinished();
        delete daemon_;
    }
}

bool IsolatedBus::start(const QString& root)
{
    root_ = root;
    if (!QDir().mkpath(root + QStringLiteral("/services"))) {
        error = QStringLiteral("cannot make the bus's folders in ") + root;
        return false;
    }
    // The keyring's prompt is a program of the desktop; here it notes the request and fails like one
    // that finds no display.
    const QString prompter = root + QStringLiteral("/prompter.sh");
    // The chain stops at the first write that fails. The script needs its execute bit because the
    // bus launches it through the service file's Exec line. The configuration names one servicedir
    // and leaves out the standard ones, so the prompter is the only service this bus can start on
    // demand.
    const bool written =
        writeText(prompter, "#!/bin/sh\necho asked >> '" + root.toUtf8() + "/prompts'\nexit 1\n") &&
        QFile::setPermissions(prompter,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) &&
        writeText(
            root + QStringLiteral("/services/prompter.service"),
            "[D-BUS Service]\nName=org.gnome.keyring.SystemPrompter\nExec=" + prompter.toUtf8() + "\n") &&
        writeText(root + QStringLiteral("/bus.conf"),
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig>\n"
                  "  <type>session</type>\n"
                  "  <listen>unix:dir=" +
                      root.toUtf8() +
                      "</listen>\n"
                      "  <auth>EXTERNAL</auth>\n"
                      "  <servicedir>" +
                      root.toUtf8() +
                      "/services</servicedir>\n"
                      "  <policy context=\"default\">\n"
                      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                      "    <allow eavesdrop=\"true\"/>\n"
                      "    <allow own=\"*\"/>\n"
                      "  </policy>\n"
                      "</busconfig>\n");
    if (!written) {
        error = QStringLiteral("cannot write the bus's configuration in ") + root;
        return false;
    }
    daemon_ = childProcess();
    daemon_->setProgram(QStringLiteral("dbus-daemon"));
    daemon_->setArguments({QStringLiteral("--config-file=") + root + QStringLiteral("/bus.conf"), "--nofork",
                           "--nopidfile", "--print-address=1"});
    daemon_->start();
    if (!daemon_->waitForStarted()) {
        error = QStringLiteral("dbus-daemon is needed (scripts/install-deps.sh)");
        return false;
    }
    // The wait also ends when the daemon exits, for example because it rejects its configuration,
    // so a failure needn't use up the whole timeout. The second canReadLine() tells the two
    // endings apart: without a line there is no address, and the daemon's error output goes into
    // the message.
    if (!waitUntil([this] { return daemon_->canReadLine() || daemon_->state() == QProcess::NotRunning; }) ||
        !daemon_->canReadLine()) {
        error = QStringLiteral("dbus-daemon printed no address: ") +
                QString::fromUtf8(daemon_->readAllStandardError());
        return false;
    }
    address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
    return true;
}

int IsolatedBus::promptsAsked() const
{
    QFile f(root_ + QStringLiteral("/prompts"));
    // The prompter creates the file on its first run, so a missing file means no prompt was asked
    // for.
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // Each run of the prompter appends one line: "asked\nasked\n" counts as 2.
    return int(f.readAll().count('\n'));
}

PrivateKeyring* PrivateKeyring::get()
{
    // Never destroyed: its bus must outlive every connection the process holds.
    static PrivateKeyring* keyring = [] {
        auto* made = new PrivateKeyring;
        if (made->start())
            return made;
        failureText() = made->bus_.error;
        return static_cast<PrivateKeyring*>(nullptr);
    }();
    return keyring;
}

QString PrivateKeyring::failure()
{
    return failureText();
}

// The order matters: the bus needs the folder, the keyring daemon needs the bus address in its
// environment, and this process's own variables change only after the daemon has started.
bool PrivateKeyring::start()
{
    if (!dir_.isValid()) {
        bus_.error = QStringLiteral("no folder for the keyring");
        return false;
    }
    const QString root = dir_.path();
    for (const char* sub : {"home", "data", "config", "run"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    QFile::setPermissions(root + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // bus_.start() has already put its reason into bus_.error, where get() looks for it.
    if (!bus_.start(root + QStringLiteral("/bus")))
        return false;
    // Kept as a member because lookup() and clear() run secret-tool in it, which takes them to
    // this bus as well.
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    environment_.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
    environment_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address());
    // Without a display to name, the daemon and the tools can't open a window on the tester's
    // screen.
    environment_.remove(QStringLiteral("DISPLAY"));
    environment_.remove(QStringLiteral("WAYLAND_DISPLAY"));

    daemon_ = childProcess();
    daemon_->setProcessEnvironment(environment_);
    daemon_->setProgram(QStringLiteral("gnome-keyring-daemon"));
    daemon_->setArguments({"--foreground", "--unlock", "--components=secrets"});
    daemon_->start();
    if (!daemon_->waitForStarted()) {
        bus_.error = QStringLiteral("gnome-keyring-daemon is needed (scripts/install-deps.sh)");
        return false;
    }
    // With --unlock the daemon reads the password from standard input up to its end. Closing the
    // channel marks that end; otherwise the daemon would go on waiting for more.
    daemon_->write(kKeyringPassword.toUtf8());
    daemon_->closeWriteChannel();

    // From here on the program's keyring library finds this bus, and picks the Secret Service.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().toUtf8());
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    connection_ = QDBusConnection::connectToBus(bus_.address(), QStringLiteral("test-private-keyring"));
    // Being on the bus isn't enough: the default collection has to exist too, since lock(),
    // unlock() and locked() address it. The checks run from left to right, so interface() is known
    // to be non-null before it is used. An exited daemon ends the wait early, which is why its
    // state is checked again below.
    const bool up = waitUntil([this] {
        return daemon_->state() == QProcess::NotRunning ||
               (connection_.interface() && connection_.interface()->isServiceRegistered(kSecrets).value() &&
                !defaultCollection().isEmpty());
    });
    if (!up || daemon_->state() == QProcess::NotRunning) {
        bus_.error = QStringLiteral("gnome-keyring-daemon did not come up: ") +
                     QString::fromUtf8(daemon_->readAllStandardError());
        return false;
    }
    return true;
}

QString PrivateKeyring::defaultCollection()
{
    const QDBusMessage reply = connection_.call(
        secretsCall(kSecretsPath, kSecretsService, QStringLiteral("ReadAlias"), {QStringLiteral("default")}));
    const QString path = reply.arguments().value(0).value<QDBusObjectPath>().path();
    // The Secret Service answers "/" for an alias that names no collection; it becomes an empty
    // string here, so callers can test with isEmpty().
    return path == QLatin1String("/") ? QString() : path;
}

bool PrivateKeyring::lock()
{
    const QDBusMessage reply = connection_.call(
        secretsCall(kSecretsPath, kSecretsService, QStringLiteral("Lock"),
                    {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(defaultCollection())})}));
    // A reply only shows that the call was answered, so the collection's own Locked property
    // decides.
    return reply.type() == QDBusMessage::ReplyMessage && locked();
}

bool PrivateKeyring::locked()
{
    const QDBusMessage reply = connection_.call(secretsCall(
        defaultCollection(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
        {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")}));
    // Properties.Get wraps its answer in a variant, hence the two steps of unwrapping. A failed
    // call also ends as false, so false alone doesn't prove that the collection is open; unlock()
    // checks its reply as well.
    return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

// The keyring's own way to unlock without its prompt, as the login does: the password in a plain session.
bool PrivateKeyring::unlock()
{
    const QDBusMessage opened = connection_.call(
        secretsCall(kSecretsPath, kSecretsService, QStringLiteral("OpenSession"),
                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))}));
    // OpenSession answers two values, the algorithm's output and the session's path; only the
    // second is used, so a shorter reply counts as failure.
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() < 2)
        return false;
    const QDBusObjectPath session = opened.arguments().at(1).value<QDBusObjectPath>();
    // The Secret Service's secret structure, whose field order is fixed: session, algorithm
    // parameters, value, content type. The plain algorithm has no parameters, so that field stays
    // empty and the password travels as it is.
    QDBusArgument secret;
    secret.beginStructure();
    secret << session << QByteArray() << kKeyringPassword.toUtf8() << QStringLiteral("text/plain");
    secret.endStructure();
    const QDBusMessage reply = connection_.call(secretsCall(
        kSecretsPath, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"),
        {QVariant::fromValue(QDBusObjectPath(defaultCollection())), QVariant::fromValue(secret)}));
    // The session is closed whether or not the unlock worked, and the outcome of closing doesn't
    // affect the result.
    connection_.call(QDBusMessage::createMethodCall(
        kSecrets, session.path(), QStringLiteral("org.freedesktop.Secret.Session"), QStringLiteral("Close")));
    return reply.type() == QDBusMessage::ReplyMessage && !locked();
}

QString PrivateKeyring::lookup(const QString& key)
{
    QProcess tool;
    tool.setProcessEnvironment(environment_);
    tool.start(QStringLiteral("secret-tool"), {"lookup", "server", "Zelvin", "user", key});
    // Also false when secret-tool can't be started. The caller gets the same empty string for
    // that, for a timeout and for an item that doesn't exist.
    if (!tool.waitForFinished(30000))
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput());
}

bool PrivateKeyring::clear(const QString& key)
{
    QProcess tool;
    tool.setProcessEnvironment(environment_);
    tool.start(QStringLiteral("secret-tool"), {"clear", "server", "Zelvin", "user", key});
    return tool.waitForFinished(30000) && tool.exitCode() == 0;
}

bool PrivateKeyring::stop()
{
    // SIGSTOP can't be caught, so the daemon freezes while its bus connection stays open, and
    // calls to it get no answer until resume(). The SIGTERM asked for in childProcess() would also
    // wait until then, so a test should pair the two calls.
    return daemon_ && ::kill(pid_t(daemon_->processId()), SIGSTOP) == 0;
}

bool PrivateKeyring::resume()
{
    return daemon_ && ::kill(pid_t(daemon_->processId()), SIGCONT) == 0;
}

bool PrivateKeyring::dropDefaultCollection()
{
    // The path has to be read before the alias is cleared, since the alias is how it is found. The
    // collection and its items stay; only the name "default" stops pointing at them. Call
    // restoreDefaultCollection() before dropping again, or the remembered path is overwritten with
    // an empty one.
    droppedDefault_ = defaultCollection();
    const QDBusMessage reply = connection_.call(
        secretsCall(kSecretsPath, kSecretsService, QStringLiteral("SetAlias"),
                    {QStringLiteral("default"), QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))}));
    return reply.type() == QDBusMessage::ReplyMessage && defaultCollection().isEmpty();
}

bool PrivateKeyring::restoreDefaultCollection()
{
    // Nothing was dropped, so there is nothing to set; the answer is whether a default collection
    // exists.
    if (droppedDefault_.isEmpty())
        return !defaultCollection().isEmpty();
    const QDBusMessage reply = connection_.call(
        secretsCall(kSecretsPath, kSecretsService, QStringLiteral("SetAlias"),
                    {QStringLiteral("default"), QVariant::fromValue(QDBusObjectPath(droppedDefault_))}));
    return reply.type() == QDBusMessage::ReplyMessage && defaultCollection() == droppedDefault_;
}

}  // namespace test
