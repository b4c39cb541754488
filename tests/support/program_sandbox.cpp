/*
 * Lays out a private copy of the program with its own home, XDG folders, ports and settings, so
 * that a test can run it without touching the tester's files. create() comes first: it sets the
 * paths, the environment and the ports that the other methods build on. Tests then write settings
 * or profile files before a run and read files back afterwards. What the program did is judged by
 * what it leaves on disk, such as its log and its URL handler entry.
 */
#include "support/program_sandbox.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <nlohmann/json.hpp>

#include "foundation/json_utils.h"
#include "stores/setting_config.h"
#include "support/core_service_launcher.h"
#include "support/test_paths.h"

namespace test {

namespace {

// The asset folder laid beside the program, copied file by file.
bool copyTree(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    // Hidden files must be asked for by name, and NoDotAndDotDot keeps the walk from going back up
    // to the parent folder.
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The path below `from` is kept: with from "/b/data", the file "/b/data/x/y.json" goes to
        // `to` + "/x/y.json".
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        // QFile::copy makes no folders and refuses to overwrite, so folders are created as the
        // walk meets them and `to` must not already hold the files.
        const bool copied = it.fileInfo().isDir() ? QDir().mkpath(target) : QFile::copy(path, target);
        if (!copied)
            return false;
    }
    return true;
}

}  // namespace

// Answers an empty string on success, else the step that failed. It stops at the first failure and
// leaves what was made so far in the temporary folder.
QString ProgramSandbox::create(bool realCore)
{
    if (!root_.isValid())
        return QStringLiteral("no temporary folder");
    const QString appDir = root_.filePath(QStringLiteral("app"));
    if (!QDir().mkpath(appDir))
        return QStringLiteral("cannot make ") + appDir;
    exe_ = appDir + QStringLiteral("/zelvin");
    if (!QFile::copy(binDir() + QStringLiteral("/zelvin"), exe_))
        return QStringLiteral("cannot copy the program to ") + exe_;
    if (!copyTree(binDir() + QStringLiteral("/data"), appDir + QStringLiteral("/data")))
        return QStringLiteral("cannot copy the asset folder");
    if ((realCore ? installCoreService(appDir) : installCoreServiceStandIn(appDir)).isEmpty())
        return QStringLiteral("cannot copy the core service");
    // The in-app page's module lies beside the program when it was built; a link is enough, since the
    // program loads it from its own folder only when a page is opened.
    const QString webview = binDir() + QStringLiteral("/libzelvin_webview.so");
    if (QFile::exists(webview) && !QFile::link(webview, appDir + QStringLiteral("/libzelvin_webview.so")))
        return QStringLiteral("cannot link the web view module");
    for (const char* sub : {"home", "data", "config", "cache", "run", "tmp"}) {
        if (!QDir().mkpath(root_.filePath(QString::fromLatin1(sub))))
            return QStringLiteral("cannot make ") + QString::fromLatin1(sub);
    }
    QFile::setPermissions(root_.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert(QStringLiteral("HOME"), root_.filePath(QStringLiteral("home")));
    environment_.insert(QStringLiteral("XDG_DATA_HOME"), root_.filePath(QStringLiteral("data")));
    environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), root_.filePath(QStringLiteral("config")));
    environment_.insert(QStringLiteral("XDG_CACHE_HOME"), root_.filePath(QStringLiteral("cache")));
    environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), root_.filePath(QStringLiteral("run")));
    environment_.insert(QStringLiteral("TMPDIR"), root_.filePath(QStringLiteral("tmp")));
    environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The program puts the system proxy into the desktop's own setting: never the tester's desktop.
    environment_.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment_.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));

    // Has to stay below the folder given as XDG_DATA_HOME above.
    profile_ = root_.filePath(QStringLiteral("data/Zelvin"));
    if (!QDir().mkpath(profile_))
        return QStringLiteral("cannot make ") + profile_;
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    SettingConfig config;
    useFreePorts(config);
    const auto& proxy = config.proxy;
    controlPort_ = proxy.control_port;
    // The chosen ports are kept as JSON so that each writeSettings() can start from them; a later
    // call then keeps the ports picked here, and controlPort_ stays right unless a test overrides
    // it.
    ports_ = QByteArray::fromStdString(Json{
        {"proxy",
         {{"mixed_port", proxy.mixed_port},
          {"mixed_direct_port", proxy.mixed_direct_port},
          {"mixed_forword_port", proxy.mixed_forword_port},
          {"mixed_net_share_port", proxy.mixed_net_share_port},
          {"mixed_forword_net_share_port", proxy.mixed_forword_net_share_port},
          {"control_port", proxy.control_port},
          {"cluster_port", proxy.cluster_port}}},
        {"html_board_port",
         config.html_board_port}}.dump());
    // writeSettings() needs both ports_ and profile_, so this can't move further up.
    if (!writeSettings(R"({"disable_app_improve_data": true})") ||
        !writeProfileFile(QStringLiteral("remote_config.json"),
                          "{\"latest_check\": \"" + now.toUtf8() + "\"}"))
        return QStringLiteral("cannot write the profile directory");
    return {};
}

bool ProgramSandbox::writeSettings(const QByteArray& settings) const
{
    // Each call starts again from the ports, not from the file on disk, so settings of an earlier
    // call are gone unless they are passed again.
    Json merged = Json::parse(ports_.toStdString());
    // With exceptions switched off, malformed text gives a discarded value, which is no object and
    // so ends as false, with the file left as it was.
    const Json own = Json::parse(settings.toStdString(), nullptr, false);
    if (!own.is_object())
        return false;
    for (auto it = own.begin(); it != own.end(); ++it) {
        // "proxy" is merged key by key, because replacing it would lose the ports. For example,
        // {"proxy": {"control_port": 5000}} changes that one port and keeps the other six; any
        // other key replaces the whole value.
        if (it.key() == "proxy" && it.value().is_object())
            merged["proxy"].update(it.value());
        else
            merged[it.key()] = it.value();
    }
    return writeProfileFile(QStringLiteral("zelvin_setting.json"), QByteArray::fromStdString(merged.dump(2)));
}

bool ProgramSandbox::writeProfileFile(const QString& name, const QByteArray& content) const
{
    QFile f(QDir(profile_).filePath(name));
    // WriteOnly truncates, so a shorter text leaves nothing of the old one behind; a partial write
    // counts as failure.
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

QByteArray ProgramSandbox::readProfileFile(const QString& name) const
{
    QFile f(QDir(profile_).filePath(name));
    // A missing file and an empty one look the same to the caller, so a test can poll before the
    // program has written it.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString ProgramSandbox::schemeHandlerEntry() const
{
    QFile f(root_.filePath(QStringLiteral("data/applications/zelvin-url-handler.desktop")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool ProgramSandbox::startFinished() const
{
    // The registrations are written one after the other in one turn, the program's own scheme first and
    // "sing-box" last; in a sandbox nothing else handles those two (a test may give "clash" a handler).
    const QString entry = schemeHandlerEntry();
    // The semicolon closes each entry of the desktop file's list, so a longer scheme name that
    // merely begins with "zelvin" doesn't match. While the file is missing the entry is empty and
    // the answer is false.
    return entry.contains(QStringLiteral("x-scheme-handler/zelvin;")) &&
           entry.contains(QStringLiteral("x-scheme-handler/sing-box;"));
}

QString ProgramSandbox::log() const
{
    return QString::fromUtf8(readProfileFile(QStringLiteral("app.log")));
}

}  // namespace test
