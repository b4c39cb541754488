// A backup archive from outside restored into a profile directory: whatever the bytes, the restore
// writes only the store files into that directory, nothing beside or above it, leaves no staging folder
// behind, and either succeeds or says why.
#include <qcoro/qcorotask.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <cstdint>

#include "foundation/path_utils.h"
#include "foundation/zip_utils.h"
#include "fuzz_support.h"
#include "stores/backup_and_sync_utils.h"
#include "stores/isp_config.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"

namespace {

// Every file and folder below `root`, as paths relative to it.
QStringList backupFuzzEntries(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(root).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzEnsureApplication();
    // Small caps keep a bomb from filling the disk while it is fuzzed; the refusal is the same.
    ZipUtils::setMemberSizeCapForTest(1 << 20);

    QTemporaryDir sandbox;
    FUZZ_CHECK(sandbox.isValid());
    const QDir root(sandbox.path());
    FUZZ_CHECK(root.mkdir(QStringLiteral("profile")) && root.mkdir(QStringLiteral("beside")));
    const QString profile = root.filePath(QStringLiteral("profile"));
    const QString archive = root.filePath(QStringLiteral("beside/in.zip"));
    {
        QFile out(archive);
        FUZZ_CHECK(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    PathUtils::setProfileDirForTest(profile);

    QSet<QString> names;
    for (const QString& name :
         BackupAndSyncUtils::getFileNamesFromList(BackupAndSyncUtils::getZipFileNameList()))
        names.insert(name);
    // A caller that names something else as well: only store files may come out.
    names.insert(QStringLiteral("../escape.json"));
    names.insert(QStringLiteral("service_core.json"));
    auto restoring = ServerManager::reloadFromZip(archive, std::nullopt, names);
    const std::optional<ReturnResultError> error = QCoro::waitFor(std::move(restoring));
    if (error)
        FUZZ_CHECK(!error->message.isEmpty());

    FUZZ_CHECK(backupFuzzEntries(root.filePath(QStringLiteral("beside"))) ==
               QStringList{QStringLiteral("in.zip")});
    FUZZ_CHECK(root.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot) ==
               (QStringList{QStringLiteral("beside"), QStringLiteral("profile")}));
    for (const QString& entry : backupFuzzEntries(profile)) {
        const QFileInfo info(QDir(profile).filePath(entry));
        FUZZ_CHECK(!info.isSymLink());
        // The stores as the program writes them, and a damaged store set aside by its reader.
        const QString base = entry.section(QStringLiteral(".broken-"), 0, 0);
        FUZZ_CHECK(names.contains(base) && !entry.contains(QLatin1Char('/')));
    }

    ServerManager::resetForTest();
    SettingManager::resetForTest();
    RemoteISPConfigManager::resetForTest();
    ZipUtils::resetForTest();
    PathUtils::resetForTest();
    return 0;
}
