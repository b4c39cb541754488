#include "platform/secure_store.h"

#include <qcoro/qcorodbuspendingcall.h>
#include <qt6keychain/keychain.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>
#include <coroutine>
#include <nlohmann/json.hpp>
#include <utility>

#include "foundation/error_reporter_utils.h"
#include "foundation/file_utils.h"
#include "foundation/json_utils.h"
#include "foundation/log.h"

namespace {

std::function<std::unique_ptr<SecureStore>()>& factory()
{
    static std::function<std::unique_ptr<SecureStore>()> f;
    return f;
}

// Reads the whole store. A missing file is an empty store; an unreadable or broken one is an error,
// so a write never replaces values it could not read.
std::optional<Json> load(const QString& path, QString* error)
{
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("no location for the secure store");
        return std::nullopt;
    }
    QFile f(path);
    if (!f.exists())
        return Json::object();
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    const QByteArray text = f.readAll();
    if (text.trimmed().isEmpty())
        return Json::object();
    QString parseError;
    auto json = JsonUtils::parse(text, &parseError);
    if (!json || !json->is_object()) {
        if (error)
            *error = QStringLiteral("secure store %1 is damaged: %2")
                         .arg(path, parseError.isEmpty() ? QStringLiteral("not an object") : parseError);
        return std::nullopt;
    }
    return json;
}

bool save(const QString& path, const Json& json, QString* error)
{
    FileUtils::createDir(QFileInfo(path).absolutePath());
    if (auto failure = FileUtils::writeJsonStore(path, json)) {
        if (error)
            *error = *failure;
        return false;
    }
    return true;
}

// ---- the keyring ---------------------------------------------------------------------------------

const QString kSecretsService = QStringLiteral("org.freedesktop.secrets");
const QString kSecretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString kSecretsInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kDefaultCollection = QStringLiteral("/org/freedesktop/secrets/aliases/default");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString kBusName = QStringLiteral("zelvin-secure-store");
const QString kLockedText = QStringLiteral("the keyring is locked");
// An unlock prompt nobody answers does not hold the start for longer.
constexpr int kPromptWaitMs = 120000;

// Tells when the writes handed to the keyring have all finished.
class WriteTracker : public QObject {
    Q_OBJECT
public:
    int pending = 0;

    void finishOne()
    {
        if (--pending == 0)
            Q_EMIT settled();
    }

Q_SIGNALS:
    void settled();
};

struct KeyringState {
    SecureStorage::Backend backend = SecureStorage::Backend::notOpened;
    bool locked = false;
    QString filePath;
    QHash<QString, QString> values;
    // A secret that is there but could not be read, with the reason.
    QHash<QString, QString> unavailable;
    // What the last open said, for a log that was not open yet.
    QStringList notes;
    // The secrets whose current value the keyring did not keep: they are in the owner-only file, which
    // the next start reads and moves into the keyring once it takes them.
    QSet<QString> keptInFile;
    // Whether this run already told the user that passwords go to the file: once says it for all.
    bool toldKeptInFile = false;
    // Why the keyring stopped taking writes in this run; every later write goes to the file at once,
    // so a keyring that does not answer holds nothing up and a dismissed unlock prompt is not asked
    // for again.
    QString refusal;
    // The value and number of the newest write handed to the keyring per secret.
    QHash<QString, std::pair<int, QString>> pending;
    int writes = 0;
    // Bumped by every open and reset: a job of an earlier one changes nothing when it ends.
    int generation = 0;
    WriteTracker* tracker = nullptr;
};

KeyringState& keyring()
{
    static KeyringState s;
    return s;
}

WriteTracker& tracker()
{
    KeyringState& s = keyring();
    if (!s.tracker)
        s.tracker = new WriteTracker;
    return *s.tracker;
}

// A line of the open: logged, and kept for the start, whose log opens after the secrets are read.
void note(const QString& text, bool warning = true)
{
    if (warning)
        Log::w(text);
    else
        Log::i(text);
    keyring().notes << text;
}

// Waits for a keyring job, started here once the wait is set up so its end cannot be missed; the
// coroutine goes on from the event loop, outside the job's signal.
struct JobFinished {
    QKeychain::Job* job;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        QObject::connect(
            job, &QKeychain::Job::finished, job, [waiting](QKeychain::Job*) { waiting.resume(); },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        job->start();
    }
    void await_resume() const noexcept {}
};

struct JobResult {
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString text;
};

template <typename JobType>
JobType* makeJob(const QString& key)
{
    auto* job = new JobType(SecureStorage::kService);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

QCoro::Task<JobResult> runJob(QKeychain::Job* job)
{
    co_await JobFinished{job};
    JobResult result{job->error(), job->errorString(), {}};
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job);
        read && result.error == QKeychain::NoError)
        result.text = read->textData();
    job->deleteLater();
    co_return result;
}

QKeychain::Job* writeJob(const QString& key, const QString& value)
{
    // An emptied secret leaves no item behind.
    if (value.isEmpty())
        return makeJob<QKeychain::DeletePasswordJob>(key);
    auto* job = makeJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(value);
    return job;
}

QString storeFilePath()
{
    const QString& opened = keyring().filePath;
    return opened.isEmpty() ? FileSecureStore::defaultFilePath() : opened;
}

// A value the keyring did not keep goes to the owner-only file (an emptied one as an empty value, so
// the keyring's old one does not come back), and the user is told, as of any save that failed.
void keepInFile(const QString& key, const QString& value, const QString& why, bool tell = true)
{
    KeyringState& s = keyring();
    const QString path = storeFilePath();
    QString error;
    QString text;
    if (FileSecureStore(path).write(key, value, &error)) {
        s.keptInFile.insert(key);
        text = QStringLiteral(
                   "the keyring did not keep %1 (%2); it is kept in this file, which only you "
                   "can read, until the keyring takes it")
                   .arg(key, why);
    } else {
        text =
            QStringLiteral("the keyring did not keep %1 (%2), nor could this file: %3").arg(key, why, error);
    }
    Log::w(QStringLiteral("SecureStorage: ") + text);
    // Told where the user typed a password: an emptied one loses nothing, a secret the program made
    // itself was never typed, and after the first notice of a run the page's own line says the rest.
    if (!tell || value.isEmpty() || SecureStorage::isGeneratedKey(key) ||
        std::exchange(s.toldKeptInFile, true))
        return;
    ErrorReporterUtils::reportSaveFailure(path, text);
}

// The keyring holds the value now: a copy kept in the file while it did not is no longer needed.
void forgetFileCopy(const QString& key)
{
    KeyringState& s = keyring();
    if (!s.keptInFile.remove(key))
        return;
    QString error;
    if (!FileSecureStore(storeFilePath()).remove({key}, &error))
        Log::w(QStringLiteral("SecureStorage: ") + key +
               QStringLiteral(" is in the keyring but still in the file: ") + error);
}

// Hands a write to the keyring from memory; the caller has the value at once.
void writeThrough(const QString& key, const QString& value)
{
    QKeychain::Job* job = writeJob(key, value);
    WriteTracker& t = tracker();
    ++t.pending;
    KeyringState& s = keyring();
    const int number = ++s.writes;
    s.pending.insert(key, {number, value});
    const int generation = s.generation;
    QObject::connect(
        job, &QKeychain::Job::finished, &t, [key, value, number, generation](QKeychain::Job* done) {
            done->deleteLater();
            const QKeychain::Error error = done->error();
            // Deleting what was never there is no failure.
            const bool failed =
                error != QKeychain::NoError &&
                !(error == QKeychain::EntryNotFound && qobject_cast<QKeychain::DeletePasswordJob*>(done));
            KeyringState& state = keyring();
            const auto newest = state.pending.constFind(key);
            // A newer write of the same secret decides where its value lives.
            const bool current =
                generation == state.generation && newest != state.pending.cend() && newest->first == number;
            if (current) {
                state.pending.remove(key);
                if (failed) {
                    state.refusal = done->errorString();
                    keepInFile(key, value, done->errorString());
                } else {
                    forgetFileCopy(key);
                }
            }
            tracker().finishOne();
        });
    job->start();
}

// The session bus as this session names it; none where the session has none.
QString sessionBusAddress()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return address;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        return QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
    return {};
}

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

// Whether a Secret Service owns its name on the bus or is started by the bus on the first call.
QCoro::Task<bool> secretServiceAnswers(QDBusConnection bus)
{
    QCoro::Task<QDBusMessage> owning = busCall(bus, QStringLiteral("NameHasOwner"), {kSecretsService});
    const QDBusMessage owned = co_await std::move(owning);
    if (owned.type() == QDBusMessage::ReplyMessage && owned.arguments().value(0).toBool())
        co_return true;
    QCoro::Task<QDBusMessage> listing = busCall(bus, QStringLiteral("ListActivatableNames"), {});
    const QDBusMessage activatable = co_await std::move(listing);
    co_return activatable.type() ==
        QDBusMessage::ReplyMessage&& activatable.arguments().value(0).toStringList().contains(
            kSecretsService);
}

// Locked, unlocked, or absent when the keyring has no default collection or does not say.
QCoro::Task<std::optional<bool>> defaultCollectionLocked(QDBusConnection bus)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kSecretsService, kDefaultCollection,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
    message.setArguments({kCollectionInterface, QStringLiteral("Locked")});
    QCoro::Task<QDBusMessage> calling = secretCall(bus, message);
    const QDBusMessage reply = co_await std::move(calling);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return std::nullopt;
    co_return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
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

// Asks the keyring to unlock its default collection, through its own prompt, and waits for the answer.
QCoro::Task<> askToUnlock(QDBusConnection bus)
{
    QDBusMessage unlock = QDBusMessage::createMethodCall(kSecretsService, kSecretsPath, kSecretsInterface,
                                                         QStringLiteral("Unlock"));
    unlock.setArguments({QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(kDefaultCollection)})});
    QCoro::Task<QDBusMessage> unlocking = secretCall(bus, unlock);
    const QDBusMessage reply = co_await std::move(unlocking);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
        note(QStringLiteral("SecureStorage: the keyring refused to unlock: ") + reply.errorMessage());
        co_return;
    }
    const QString prompt = reply.arguments().at(1).value<QDBusObjectPath>().path();
    if (prompt.isEmpty() || prompt == QLatin1String("/"))
        co_return;
    auto listener = std::make_unique<PromptListener>();
    bus.connect(kSecretsService, prompt, kPromptInterface, QStringLiteral("Completed"), listener.get(),
                SLOT(completed(bool, QDBusVariant)));
    QTimer::singleShot(kPromptWaitMs, listener.get(), &PromptListener::end);
    QDBusMessage show =
        QDBusMessage::createMethodCall(kSecretsService, prompt, kPromptInterface, QStringLiteral("Prompt"));
    show.setArguments({QString()});
    QCoro::Task<QDBusMessage> showing = secretCall(bus, show);
    const QDBusMessage shown = co_await std::move(showing);
    if (shown.type() == QDBusMessage::ReplyMessage)
        co_await PromptDone{listener.get()};
    else
        note(QStringLiteral("SecureStorage: the keyring's unlock prompt did not open: ") +
             shown.errorMessage());
    bus.disconnect(kSecretsService, prompt, kPromptInterface, QStringLiteral("Completed"), listener.get(),
                   SLOT(completed(bool, QDBusVariant)));
}

// What the keyring did not keep in an earlier run is in the file: while the keyring cannot take it,
// this run has it from there.
void useFileValues(const QString& filePath)
{
    KeyringState& s = keyring();
    QString error;
    const auto entries = FileSecureStore(filePath).entries(&error);
    if (!entries) {
        note(QStringLiteral("SecureStorage: cannot read the values kept in the file: ") + error);
        return;
    }
    for (const auto& [key, value] : *entries) {
        if (SecureStorage::isPlainKey(key))
            continue;
        s.values.insert(key, value);
        s.unavailable.remove(key);
        s.keptInFile.insert(key);
    }
}

void useFile(KeyringState& s, const QString& reason)
{
    s.backend = SecureStorage::Backend::file;
    note(QStringLiteral("SecureStorage: no keyring found (") + reason +
         QStringLiteral("); passwords are kept in ") + s.filePath +
         QStringLiteral(", which only this user can read"));
}

// Moves the secrets the file still holds (kept there while no keyring answered) into the keyring; only
// what the keyring took leaves the file.
QCoro::Task<> moveFromFile(int generation)
{
    const QString path = keyring().filePath;
    FileSecureStore file(path);
    QString error;
    const auto entries = file.entries(&error);
    if (!entries) {
        note(QStringLiteral("SecureStorage: cannot move values out of the file: ") + error);
        co_return;
    }
    QStringList moved;
    int kept = 0;
    for (const auto& [key, value] : *entries) {
        if (SecureStorage::isPlainKey(key))
            continue;
        // An empty value stands for one emptied while the keyring did not take it: the keyring's
        // item goes too.
        QCoro::Task<JobResult> writing = runJob(writeJob(key, value));
        const JobResult result = co_await std::move(writing);
        if (generation != keyring().generation)
            co_return;
        if (result.error != QKeychain::NoError &&
            !(value.isEmpty() && result.error == QKeychain::EntryNotFound)) {
            note(QStringLiteral("SecureStorage: the keyring did not take ") + key + QStringLiteral(": ") +
                 result.errorText);
            // The file's value is the newer one: it stays the value of this run and of the next start.
            keyring().values.insert(key, value);
            keyring().keptInFile.insert(key);
            continue;
        }
        if (!value.isEmpty()) {
            keyring().values.insert(key, value);
            ++kept;
        }
        moved << key;
    }
    if (moved.isEmpty())
        co_return;
    if (file.remove(moved, &error))
        note(QStringLiteral("SecureStorage: moved %1 values from the file into the keyring").arg(kept),
             false);
    else
        note(QStringLiteral("SecureStorage: the values are in the keyring but still in the file: ") + error);
}

QCoro::Task<> readSecrets(QStringList keys, int generation)
{
    for (const QString& key : keys) {
        if (keyring().values.contains(key) || keyring().keptInFile.contains(key))
            continue;
        QCoro::Task<JobResult> reading = runJob(makeJob<QKeychain::ReadPasswordJob>(key));
        const JobResult result = co_await std::move(reading);
        if (generation != keyring().generation)
            co_return;
        if (result.error == QKeychain::NoError) {
            keyring().values.insert(key, result.text);
        } else if (result.error != QKeychain::EntryNotFound) {
            keyring().unavailable.insert(key, result.errorText);
            note(QStringLiteral("SecureStorage: cannot read ") + key + QStringLiteral(" from the keyring: ") +
                 result.errorText);
        }
    }
}

// This machine's store as it stands at each call, so that an instance made before the keyring was
// opened follows it: the keyring seen through the values read at open, or the file. What is no secret
// stays in the file.
class MachineSecureStore : public SecureStore {
public:
    std::optional<QString> read(const QString& key, QString* error) override
    {
        KeyringState& s = keyring();
        if (s.backend != SecureStorage::Backend::keyring || SecureStorage::isPlainKey(key))
            return FileSecureStore(filePath()).read(key, error);
        if (const auto found = s.values.constFind(key); found != s.values.cend())
            return *found;
        if (const auto why = s.unavailable.constFind(key); why != s.unavailable.cend()) {
            if (error)
                *error = QStringLiteral("%1 is not available: %2").arg(key, *why);
        }
        return std::nullopt;
    }

    bool write(const QString& key, const QString& value, QString* error) override
    {
        KeyringState& s = keyring();
        if (s.backend != SecureStorage::Backend::keyring || SecureStorage::isPlainKey(key))
            return FileSecureStore(filePath()).write(key, value, error);
        if (value.isEmpty())
            s.values.remove(key);
        else
            s.values.insert(key, value);
        s.unavailable.remove(key);
        if (s.locked || !s.refusal.isEmpty()) {
            s.pending.remove(key);
            keepInFile(key, value, s.locked ? kLockedText : s.refusal);
            return true;
        }
        writeThrough(key, value);
        return true;
    }

private:
    static QString filePath() { return storeFilePath(); }
};

}  // namespace

std::unique_ptr<SecureStore> SecureStore::create()
{
    if (factory())
        return factory()();
    return std::make_unique<MachineSecureStore>();
}

void SecureStore::setFactoryForTest(std::function<std::unique_ptr<SecureStore>()> f)
{
    factory() = std::move(f);
}

void SecureStore::resetForTest()
{
    factory() = nullptr;
    SecureStorage::resetForTest();
}

FileSecureStore::FileSecureStore(QString filePath) : filePath_(std::move(filePath))
{
}

QString FileSecureStore::defaultFilePath()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/secure_store.json");
}

std::optional<QString> FileSecureStore::read(const QString& key, QString* error)
{
    auto json = load(filePath_, error);
    if (!json)
        return std::nullopt;
    return JsonUtils::optStr(*json, key.toUtf8().constData());
}

bool FileSecureStore::write(const QString& key, const QString& value, QString* error)
{
    auto json = load(filePath_, error);
    if (!json)
        return false;
    (*json)[key.toStdString()] = value;
    return save(filePath_, *json, error);
}

bool FileSecureStore::remove(const QStringList& keys, QString* error)
{
    auto json = load(filePath_, error);
    if (!json)
        return false;
    for (const QString& key : keys)
        json->erase(key.toStdString());
    return save(filePath_, *json, error);
}

std::optional<QList<std::pair<QString, QString>>> FileSecureStore::entries(QString* error)
{
    const auto json = load(filePath_, error);
    if (!json)
        return std::nullopt;
    QList<std::pair<QString, QString>> all;
    for (auto item = json->begin(); item != json->end(); ++item)
        if (item->is_string())
            all.append(
                {QString::fromStdString(item.key()), QString::fromStdString(item->get<std::string>())});
    return all;
}

// ---- SecureStorage

bool SecureStorage::isPlainKey(const QString& key)
{
    return key == QLatin1String("ZelvinDevId") || key == QLatin1String("ZelvinInstallDate");
}

bool SecureStorage::isGeneratedKey(const QString& key)
{
    return key == QLatin1String("ZelvinControllerSecret");
}

QCoro::Task<> SecureStorage::open(QStringList secretKeys, QString filePath)
{
    KeyringState& s = keyring();
    const int generation = ++s.generation;
    s.backend = Backend::notOpened;
    s.locked = false;
    s.values.clear();
    s.unavailable.clear();
    s.notes.clear();
    s.keptInFile.clear();
    s.toldKeptInFile = false;
    s.refusal.clear();
    s.pending.clear();
    s.filePath = filePath;

    const QString address = sessionBusAddress();
    if (address.isEmpty()) {
        useFile(s, QStringLiteral("no session bus"));
        co_return;
    }
    // A connection of its own, closed on every way out: the next open may find another bus.
    struct Closing {
        ~Closing() { QDBusConnection::disconnectFromBus(kBusName); }
    } closing;
    QDBusConnection bus = QDBusConnection::connectToBus(address, kBusName);
    if (!bus.isConnected()) {
        const QString why = bus.lastError().message();
        useFile(s, QStringLiteral("the session bus does not answer: ") + why);
        co_return;
    }
    QCoro::Task<bool> asking = secretServiceAnswers(bus);
    const bool answers = co_await std::move(asking);
    if (generation != s.generation)
        co_return;
    if (!answers) {
        useFile(s, QStringLiteral("no Secret Service on the session bus"));
        co_return;
    }
    QCoro::Task<std::optional<bool>> checking = defaultCollectionLocked(bus);
    std::optional<bool> locked = co_await std::move(checking);
    if (locked.value_or(false)) {
        note(QStringLiteral("SecureStorage: the keyring is locked; asking it to unlock"), false);
        QCoro::Task<> unlocking = askToUnlock(bus);
        co_await std::move(unlocking);
        QCoro::Task<std::optional<bool>> again = defaultCollectionLocked(bus);
        locked = co_await std::move(again);
    }
    if (generation != s.generation)
        co_return;
    s.backend = Backend::keyring;
    if (locked.value_or(false)) {
        s.locked = true;
        for (const QString& key : secretKeys)
            s.unavailable.insert(key, kLockedText);
        useFileValues(filePath);
        note(
            QStringLiteral("SecureStorage: the keyring stays locked; its passwords are missing until it is "
                           "unlocked and the program starts again"));
        co_return;
    }
    if (!locked) {
        // Without a default collection a keyring puts new items where the next login may not find
        // them (GNOME's session collection lives in memory): the file keeps what is written until one
        // is there.
        s.refusal = QStringLiteral("the keyring has no default collection");
        note(QStringLiteral("SecureStorage: ") + s.refusal +
             QStringLiteral("; changed passwords are kept in ") + filePath +
             QStringLiteral(", which only this user can read, until it has one"));
    }
    if (s.refusal.isEmpty()) {
        QCoro::Task<> moving = moveFromFile(generation);
        co_await std::move(moving);
        if (generation != s.generation)
            co_return;
    } else {
        useFileValues(filePath);
    }
    QCoro::Task<> reading = readSecrets(secretKeys, generation);
    co_await std::move(reading);
}

QStringList SecureStorage::takeNotes()
{
    return std::exchange(keyring().notes, {});
}

SecureStorage::Backend SecureStorage::backend()
{
    return keyring().backend;
}

bool SecureStorage::locked()
{
    return keyring().locked;
}

bool SecureStorage::unavailable(const QString& key)
{
    return keyring().backend == Backend::keyring && keyring().unavailable.contains(key);
}

bool SecureStorage::settled()
{
    return tracker().pending == 0;
}

QCoro::Task<> SecureStorage::flush(int maxWaitMs)
{
    WriteTracker& t = tracker();
    if (t.pending == 0)
        co_return;
    // Resumes once, on the first of the settling and the time limit. The object that carries both
    // goes later: it is the receiver of the call that resumes.
    struct Settled {
        WriteTracker* tracker;
        int maxWaitMs;
        QObject* once = new QObject;
        ~Settled() { once->deleteLater(); }
        bool await_ready() const noexcept { return tracker->pending == 0; }
        void await_suspend(std::coroutine_handle<> waiting)
        {
            QObject* context = once;
            auto resume = [context, waiting] {
                if (context->property("resumed").toBool())
                    return;
                context->setProperty("resumed", true);
                waiting.resume();
            };
            QObject::connect(tracker, &WriteTracker::settled, context, resume,
                             Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
            if (maxWaitMs >= 0)
                QTimer::singleShot(maxWaitMs, context, resume);
        }
        void await_resume() const noexcept {}
    };
    Settled settled{&t, maxWaitMs};
    co_await settled;
    // What the keyring has not taken by then goes to the file, which the next start reads.
    KeyringState& s = keyring();
    const auto late = std::exchange(s.pending, {});
    for (auto item = late.cbegin(); item != late.cend(); ++item)
        keepInFile(item.key(), item->second, QStringLiteral("the keyring did not answer in time"), false);
}

QString SecureStorage::filePath()
{
    return storeFilePath();
}

bool SecureStorage::keptInFile(const QString& key)
{
    return keyring().backend == Backend::keyring && keyring().keptInFile.contains(key);
}

void SecureStorage::resetForTest()
{
    KeyringState& s = keyring();
    ++s.generation;
    s.backend = Backend::notOpened;
    s.locked = false;
    s.values.clear();
    s.unavailable.clear();
    s.notes.clear();
    s.keptInFile.clear();
    s.toldKeptInFile = false;
    s.refusal.clear();
    s.pending.clear();
    s.filePath.clear();
}

#include "secure_store.moc"
