#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "foundation/json_utils.h"
#include "stores/setting_config.h"

class SettingManager {
public:
    // Load, then fix language and region, then write the file back when that asked for it (which
    // it always does). A restore from a backup archive passes true; both take the same steps.
    static QCoro::Task<> init(bool fromBackupRestore = false);
    // Reads the settings file into the one settings object. A file that fails part-way keeps what
    // was read before the fault and is copied aside first.
    static void load();
    // Fixes the interface language and the region; answers whether the file must be written back.
    static QCoro::Task<bool> parseConfig();
    // Writes the settings file. A save asked for while one is writing runs once more after it, with
    // the state as it is then; every caller completes when its state is on disk (or failed).
    static QCoro::Task<> save();
    // Puts a non-empty `value` into `setting` (a text of the one settings object) and saves, without
    // awaiting, when it differs from what the setting holds.
    static void saveIfChanged(QString& setting, const QString& value);
    // Back to the defaults, keeping WebDAV, WARP, language and region. Does not save.
    static void reset();
    // The one settings object; it is never replaced.
    static SettingConfig& getConfig();
    // The secure-store keys of the passwords among the settings.
    static QStringList secretKeys();
    // The WebDAV account is set but the keyring holding its password cannot give it (locked).
    static bool webdavPasswordUnavailable();
    // The WebDAV password the keyring did not keep: it is in the owner-only file instead.
    static bool webdavPasswordKeptInFile();
    // The LAN share's account is set but the keyring holding its password cannot give it (locked).
    static bool sharePasswordUnavailable();

    // Writes one serialised state; absent on success, else the error text.
    using Writer = std::function<QCoro::Task<std::optional<QString>>(QString path, Json json)>;
    // Tests stand in for the file write (for example to hold a save open); empty restores it.
    static void setWriterForTest(Writer writer);
    // Defaults in the same object, no save running, the real writer.
    static void resetForTest();

private:
    static QCoro::Task<> writeSettings();
};
