#include "platform/keyring_secrets.h"

#include <qt6keychain/keychain.h>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <coroutine>
#include <utility>

#include "foundation/error_reporter_utils.h"
#include "foundation/log.h"
#include "platform/file_secure_store.h"
#include "platform/secret_service_unlock.h"

namespace {

const QString kLockedText = QStringLiteral("the keyring is locked");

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
    KeyringSecrets::Backend backend = KeyringSecrets::Backend::notOpened;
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
    auto* job = new JobType(KeyringSecrets::kService);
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
    if (!tell || value.isEmpty() || KeyringSecrets::isGeneratedKey(key) ||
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
        if (KeyringSecrets::isPlainKey(key))
            continue;
        s.values.insert(key, value);
        s.unavailable.remove(key);
        s.keptInFile.insert(key);
    }
}

void useFile(KeyringState& s, const QString& reason)
{
    s.backend = KeyringSecrets::Backend::file;
    note(QStringLiteral("SecureStorage: no keyring found (") + reason +
         QStringLiteral("); passwords are kept in ") + s.filePath +
         QStringLiteral(", which only this user can read"));
}

// A locked keyring gives none of its secrets in this run: each is missing, not empty, and what the file
// kept while the keyring did not take it is this run's value.
void useLockedKeyring(KeyringState& s, const QStringList& secretKeys)
{
    s.locked = true;
    for (const QString& key : secretKeys)
        s.unavailable.insert(key, kLockedText);
    useFileValues(s.filePath);
    note(
        QStringLiteral("SecureStorage: the keyring stays locked; its passwords are missing until it is "
                       "unlocked and the program starts again"));
}

// Drops what an earlier open found; a job of that open changes nothing when it ends. The new
// generation.
int forgetOpen(KeyringState& s)
{
    s.backend = KeyringSecrets::Backend::notOpened;
    s.locked = false;
    s.values.clear();
    s.unavailable.clear();
    s.notes.clear();
    s.keptInFile.clear();
    s.toldKeptInFile = false;
    s.refusal.clear();
    s.pending.clear();
    return ++s.generation;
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
        if (KeyringSecrets::isPlainKey(key))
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

}  // namespace

bool KeyringSecrets::isPlainKey(const QString& key)
{
    return key == QLatin1String("ZelvinDevId") || key == QLatin1String("ZelvinInstallDate");
}

bool KeyringSecrets::isGeneratedKey(const QString& key)
{
    return key == QLatin1String("ZelvinControllerSecret");
}

QCoro::Task<> KeyringSecrets::open(QStringList secretKeys, QString filePath)
{
    KeyringState& s = keyring();
    const int generation = forgetOpen(s);
    s.filePath = filePath;

    const QString address = SecretServiceUnlock::sessionBusAddress();
    if (address.isEmpty()) {
        useFile(s, QStringLiteral("no session bus"));
        co_return;
    }
    SecretServiceUnlock secretService(address);
    if (const std::optional<QString> why = secretService.connectError()) {
        useFile(s, QStringLiteral("the session bus does not answer: ") + *why);
        co_return;
    }
    QCoro::Task<bool> asking = secretService.serviceAnswers();
    const bool answers = co_await std::move(asking);
    if (generation != s.generation)
        co_return;
    if (!answers) {
        useFile(s, QStringLiteral("no Secret Service on the session bus"));
        co_return;
    }
    QCoro::Task<std::optional<bool>> checking = secretService.defaultCollectionLocked();
    std::optional<bool> locked = co_await std::move(checking);
    if (locked.value_or(false)) {
        note(QStringLiteral("SecureStorage: the keyring is locked; asking it to unlock"), false);
        QCoro::Task<QString> unlocking = secretService.askToUnlock();
        if (const QString failure = co_await std::move(unlocking); !failure.isEmpty())
            note(QStringLiteral("SecureStorage: ") + failure);
        QCoro::Task<std::optional<bool>> again = secretService.defaultCollectionLocked();
        locked = co_await std::move(again);
    }
    if (generation != s.generation)
        co_return;
    s.backend = Backend::keyring;
    if (locked.value_or(false)) {
        useLockedKeyring(s, secretKeys);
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

std::optional<QString> KeyringSecrets::read(const QString& key, QString* error)
{
    const KeyringState& s = keyring();
    if (const auto found = s.values.constFind(key); found != s.values.cend())
        return *found;
    if (const auto why = s.unavailable.constFind(key); why != s.unavailable.cend()) {
        if (error)
            *error = QStringLiteral("%1 is not available: %2").arg(key, *why);
    }
    return std::nullopt;
}

void KeyringSecrets::write(const QString& key, const QString& value)
{
    KeyringState& s = keyring();
    if (value.isEmpty())
        s.values.remove(key);
    else
        s.values.insert(key, value);
    s.unavailable.remove(key);
    if (s.locked || !s.refusal.isEmpty()) {
        s.pending.remove(key);
        keepInFile(key, value, s.locked ? kLockedText : s.refusal);
        return;
    }
    writeThrough(key, value);
}

bool KeyringSecrets::holds(const QString& key)
{
    return keyring().backend == Backend::keyring && !isPlainKey(key);
}

QStringList KeyringSecrets::takeNotes()
{
    return std::exchange(keyring().notes, {});
}

KeyringSecrets::Backend KeyringSecrets::backend()
{
    return keyring().backend;
}

bool KeyringSecrets::locked()
{
    return keyring().locked;
}

bool KeyringSecrets::unavailable(const QString& key)
{
    return keyring().backend == Backend::keyring && keyring().unavailable.contains(key);
}

bool KeyringSecrets::settled()
{
    return tracker().pending == 0;
}

QCoro::Task<> KeyringSecrets::flush(int maxWaitMs)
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

QString KeyringSecrets::filePath()
{
    return storeFilePath();
}

bool KeyringSecrets::keptInFile(const QString& key)
{
    return keyring().backend == Backend::keyring && keyring().keptInFile.contains(key);
}

void KeyringSecrets::resetForTest()
{
    KeyringState& s = keyring();
    forgetOpen(s);
    s.filePath.clear();
}

#include "keyring_secrets.moc"
