// The home page's automatic backups.
#include <QDate>
#include <QPointer>

#include "foundation/log.h"
#include "screens/home/home_auto_backups.h"
#include "stores/auto_backups.h"
#include "stores/server_manager.h"
#include "ui/lasy_rendering_state.h"

namespace {

// What a test writes the archive with; empty for the store's own.
HomeAutoBackups::Writer& autoBackupWriterSeam()
{
    static HomeAutoBackups::Writer writer;
    return writer;
}

}  // namespace

QCoro::Task<> HomeAutoBackups::run()
{
    // Requests during a write fold into one: three that arrive while an archive is written lead to
    // a single further run.
    if (running_) {
        again_ = true;
        co_return;
    }
    running_ = true;
    // This part lives as long as its page.
    QPointer<LasyRenderingState> page(&page_);
    co_await runAll();
    // This object goes with the page, so running_ may be written only while the page still exists.
    if (page)
        running_ = false;
}

QCoro::Task<> HomeAutoBackups::runAll()
{
    QPointer<LasyRenderingState> page(&page_);
    do {
        // Cleared before the write, not after it, so that a request arriving during the write is
        // still seen by the loop condition.
        again_ = false;
        const QString path = AutoBackups::pathFor(QDate::currentDate());
        std::optional<ReturnResultError> error;
        if (const Writer& writer = autoBackupWriterSeam()) {
            QCoro::Task<std::optional<ReturnResultError>> written = writer(page_.context(), path);
            error = co_await std::move(written);
        } else {
            // Holds the guarded pointer rather than this, so the store can still ask after the
            // page is gone and gets false.
            const std::function<bool()> shown = [page] { return page && page->mounted(); };
            error = co_await ServerManager::backupToZip(shown, path);
        }
        if (!page)
            co_return;
        if (error)
            Log::w(QStringLiteral("autoBackup failed: ") + error->message);
        // Older archives are pruned after a failed write too, but the path is handed over only
        // when its archive was written.
        AutoBackups::prune(AutoBackups::kKept, error ? QString() : path);
    } while (again_);
}

void HomeAutoBackups::setWriterForTest(Writer writer)
{
    autoBackupWriterSeam() = std::move(writer);
}

bool HomeAutoBackups::any()
{
    return AutoBackups::any();
}
