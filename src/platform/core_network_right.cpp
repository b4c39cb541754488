#include "platform/core_network_right.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

#include "foundation/log.h"
#include "platform/process_runner.h"
#include "platform/registry.h"

#ifdef Q_OS_LINUX
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace {

// pkexec's own exit codes: the user closed the prompt; not authorised, or no agent to ask.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;
// The password prompt waits for the user; pkexec is not ended while it is up.
constexpr int kGrantTimeoutMs = 10 * 60 * 1000;

const QString kGrantKey = QStringLiteral("Software\\Zelvin\\CoreNetworkRight");

std::optional<unsigned>& userIdSeam()
{
    static std::optional<unsigned> uid;
    return uid;
}

unsigned userId()
{
#ifdef Q_OS_LINUX
    return userIdSeam() ? *userIdSeam() : unsigned(::geteuid());
#else
    return 0;
#endif
}

bool runsAsRoot()
{
#ifdef Q_OS_LINUX
    return userId() == 0;
#else
    return false;
#endif
}

std::optional<unsigned> ownerOf(const QString& path)
{
#ifdef Q_OS_LINUX
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return unsigned(st.st_uid);
#else
    Q_UNUSED(path);
    return std::nullopt;
#endif
}

// One text per file that changes whenever the file is replaced or rewritten.
QString fileIdentity(const QString& path)
{
#ifdef Q_OS_LINUX
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QStringLiteral("%1:%2:%3:%4")
        .arg(st.st_dev)
        .arg(st.st_ino)
        .arg(st.st_size)
        .arg(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
#else
    Q_UNUSED(path);
    return {};
#endif
}

// The name a grant is recorded under: the path's text, which a registry key name may not hold as is.
QString grantValueName(const QString& path)
{
    return QString::fromLatin1(QFileInfo(path).absoluteFilePath().toUtf8().toHex());
}

bool fileHoldsNetAdmin(const QString& path)
{
#ifdef Q_OS_LINUX
    cap_t caps = ::cap_get_file(QFile::encodeName(path).constData());
    if (!caps)
        return false;
    cap_flag_value_t permitted = CAP_CLEAR;
    cap_flag_value_t effective = CAP_CLEAR;
    const bool read = ::cap_get_flag(caps, CAP_NET_ADMIN, CAP_PERMITTED, &permitted) == 0 &&
                      ::cap_get_flag(caps, CAP_NET_ADMIN, CAP_EFFECTIVE, &effective) == 0;
    ::cap_free(caps);
    // The core never raises a permitted capability itself: without the effective flag it stays off.
    return read && permitted == CAP_SET && effective == CAP_SET;
#else
    Q_UNUSED(path);
    return false;
#endif
}

struct MountFlags {
    bool readOnly = false;
    bool nosuid = false;
};

MountFlags mountFlagsOf(const QString& path)
{
    MountFlags flags;
#ifdef Q_OS_LINUX
    struct statvfs vfs {};
    if (::statvfs(QFile::encodeName(path).constData(), &vfs) == 0) {
        flags.readOnly = (vfs.f_flag & ST_RDONLY) != 0;
        flags.nosuid = (vfs.f_flag & ST_NOSUID) != 0;
    }
#else
    Q_UNUSED(path);
#endif
    return flags;
}

// Whether what this program starts may gain file capabilities at all.
bool passesRaisedRights()
{
#ifdef Q_OS_LINUX
    if (::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1)
        return false;
    // A file capability outside the bounding set is not granted, and the kernel then refuses to start
    // a program whose capabilities are all marked effective.
    return ::prctl(PR_CAPBSET_READ, CAP_NET_ADMIN, 0, 0, 0) == 1;
#else
    return false;
#endif
}

QString shellQuoted(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// setcap lives in sbin, which a normal user's PATH often lacks.
QString findSetcap()
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("setcap"));
    if (!onPath.isEmpty())
        return onPath;
    return QStandardPaths::findExecutable(
        QStringLiteral("setcap"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/local/sbin")});
}

// A tool of the base system by its full path: pkexec runs its command with a PATH of its own.
QString findSystemTool(const QString& name)
{
    const QString found =
        QStandardPaths::findExecutable(name, {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    return found.isEmpty() ? name : found;
}

void recordGrant(const QString& corePath)
{
    Registry::currentUser().setValue(kGrantKey, grantValueName(corePath),
                                     RegistryValue{RegistryValueType::string, fileIdentity(corePath)});
}

bool grantedToAnEarlierFile(const QString& corePath)
{
    const auto recorded = Registry::currentUser().value(kGrantKey, grantValueName(corePath));
    return recorded && recorded->type == RegistryValueType::string &&
           recorded->data.toString() != fileIdentity(corePath);
}

}  // namespace

CoreNetworkRight::State CoreNetworkRight::check(const QString& corePath)
{
    State state;
    state.asRoot = runsAsRoot();
    if (state.asRoot)
        return state;
    if (!QFileInfo(corePath).isFile()) {
        state.lack = Lack::missingFile;
        return state;
    }
    if (!fileHoldsNetAdmin(corePath)) {
        state.lack = grantedToAnEarlierFile(corePath) ? Lack::lostByChange : Lack::noCapability;
        return state;
    }
    if (ownerOf(corePath) != userId()) {
        state.lack = Lack::grantedToAnother;
    } else if (mountFlagsOf(corePath).nosuid) {
        state.lack = Lack::nosuidMount;
        state.mountPoint = QStorageInfo(corePath).rootPath();
    } else if (!passesRaisedRights())
        state.lack = Lack::sandboxed;
    return state;
}

QString CoreNetworkRight::manualCommand(const QString& corePath, Outcome outcome, const QString& mountPoint)
{
    const QString setcap = QStringLiteral("sudo chown %1 %2 && sudo setcap %3 %2")
                               .arg(QString::number(userId()), shellQuoted(corePath), kCapabilities);
    switch (outcome) {
        case Outcome::readOnly:
            return QStringLiteral("sudo mount -o remount,rw ") + shellQuoted(mountPoint) +
                   QStringLiteral(" && ") + setcap;
        case Outcome::nosuidMount:
            return QStringLiteral("sudo mount -o remount,suid ") + shellQuoted(mountPoint) +
                   QStringLiteral(" && ") + setcap;
        default:
            return setcap;
    }
}

QCoro::Task<CoreNetworkRight::Grant> CoreNetworkRight::grant(QString corePath)
{
    Grant result;
    const QString path = QFileInfo(corePath).absoluteFilePath();
    const State before = check(path);
    if (before.held()) {
        result.outcome = Outcome::granted;
        co_return result;
    }
    if (before.lack == Lack::missingFile) {
        result.outcome = Outcome::failed;
        result.detail = QStringLiteral("no file at ") + path;
        co_return result;
    }
    if (before.lack == Lack::sandboxed) {
        result.outcome = Outcome::sandboxed;
        co_return result;
    }
    const MountFlags mount = mountFlagsOf(path);
    if (mount.readOnly || mount.nosuid) {
        result.outcome = mount.readOnly ? Outcome::readOnly : Outcome::nosuidMount;
        result.mountPoint = QStorageInfo(path).rootPath();
        result.manualCommand = manualCommand(path, result.outcome, result.mountPoint);
        co_return result;
    }
    result.manualCommand = manualCommand(path);
    if (const QString writable = writableByOthers(path, userId()); !writable.isEmpty()) {
        result.outcome = Outcome::writableByOthers;
        result.detail = writable;
        co_return result;
    }
    const QString setcap = findSetcap();
    if (setcap.isEmpty()) {
        result.outcome = Outcome::noSetcap;
        co_return result;
    }
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty()) {
        result.outcome = Outcome::noPkexec;
        co_return result;
    }

    // One prompt for both steps. The owner changes first, since a change of owner clears a file's
    // capabilities; the paths reach the shell as arguments, never inside its script.
    result.ran = {QStringLiteral("/bin/sh"),
                  QStringLiteral("-c"),
                  QStringLiteral("\"$1\" \"$2\" \"$4\" && exec \"$3\" %1 \"$4\"").arg(kCapabilities),
                  QStringLiteral("sh"),
                  findSystemTool(QStringLiteral("chown")),
                  QString::number(userId()),
                  setcap,
                  path};
    auto running = ProcessRunner::run(pkexec, result.ran, kGrantTimeoutMs);
    const ReturnResult<ProcessOutput> ran = co_await std::move(running);
    if (ran.error || !ran.data) {
        result.outcome = Outcome::failed;
        result.detail = ran.error ? ran.error->message : QString();
        co_return result;
    }
    const ProcessOutput& output = *ran.data;
    result.detail = output.standardError.trimmed();
    if (output.exitCode == kPkexecDismissed) {
        result.outcome = Outcome::dismissed;
        result.manualCommand.clear();
    } else if (output.exitCode == kPkexecNotAuthorised) {
        result.outcome =
            output.standardError.contains(QLatin1String("authentication agent"), Qt::CaseInsensitive)
                ? Outcome::noAgent
                : Outcome::refused;
    } else if (output.exitCode == 0 && check(path).held()) {
        result.outcome = Outcome::granted;
        result.manualCommand.clear();
        recordGrant(path);
    } else {
        result.outcome = Outcome::failed;
    }
    Log::i(QStringLiteral("CoreNetworkRight.grant: pkexec exit %1 for %2").arg(output.exitCode).arg(path));
    co_return result;
}

QString CoreNetworkRight::writableByOthers(const QString& path, unsigned uid)
{
#ifdef Q_OS_LINUX
    // The real path: a link on the way could otherwise be swapped for another one.
    QString at = QFileInfo(path).canonicalFilePath();
    if (at.isEmpty())
        return path;
    for (bool file = true;; file = false) {
        struct stat st {};
        if (::stat(QFile::encodeName(at).constData(), &st) != 0)
            return at;
        const bool ownedWell = st.st_uid == 0 || st.st_uid == uid;
        const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // In a sticky folder of root's, others may add files but neither rename nor remove ours.
        const bool stickyRootFolder = !file && st.st_uid == 0 && (st.st_mode & S_ISVTX);
        if (!ownedWell || (othersWrite && !stickyRootFolder))
            return at;
        const QString up = QFileInfo(at).absolutePath();
        if (up == at || at == QLatin1String("/"))
            return {};
        at = up;
    }
#else
    Q_UNUSED(uid);
    return path;
#endif
}

void CoreNetworkRight::setUserIdForTest(std::optional<unsigned> uid)
{
    userIdSeam() = uid;
}

void CoreNetworkRight::resetForTest()
{
    userIdSeam().reset();
}
