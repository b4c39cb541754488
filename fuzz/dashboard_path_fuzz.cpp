// The path of a request to the local dashboard server, as the server hands it to the lookup: the
// input is the request target, decoded the way the server decodes it. Whatever it names, the answer is
// nothing or a regular file inside the dashboard folder, never one beside it or reached through a
// link that points out of it.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdint>

#include "core/zashboard.h"
#include "fuzz_check.h"

namespace {

struct DashboardFuzzFolder {
    QTemporaryDir sandbox;
    QString root;
    QString secret;

    DashboardFuzzFolder()
    {
        FUZZ_CHECK(sandbox.isValid());
        const QDir top(sandbox.path());
        FUZZ_CHECK(top.mkpath(QStringLiteral("board/assets")));
        root = top.filePath(QStringLiteral("board"));
        secret = top.filePath(QStringLiteral("secret.json"));
        for (const QString& name : {QStringLiteral("board/index.html"), QStringLiteral("board/assets/a.js"),
                                    QStringLiteral("secret.json")}) {
            QFile file(top.filePath(name));
            FUZZ_CHECK(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        FUZZ_CHECK(QFile::link(secret, top.filePath(QStringLiteral("board/out"))));
        FUZZ_CHECK(QFile::link(top.path(), top.filePath(QStringLiteral("board/up"))));
    }
};

void dashboardFuzzCheck(const DashboardFuzzFolder& folder, const QString& requestPath)
{
    const std::optional<QString> file = Zashboard::resolve(folder.root, requestPath);
    if (!file)
        return;
    const QString root = QFileInfo(folder.root).canonicalFilePath();
    const QFileInfo info(*file);
    FUZZ_CHECK(file->startsWith(root + QLatin1Char('/')));
    FUZZ_CHECK(info.isFile() && info.canonicalFilePath() == *file);
    FUZZ_CHECK(*file != QFileInfo(folder.secret).canonicalFilePath());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const DashboardFuzzFolder folder;
    const QString target = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    dashboardFuzzCheck(folder, target);
    dashboardFuzzCheck(folder, QUrl(target).path(QUrl::FullyDecoded));
    return 0;
}
