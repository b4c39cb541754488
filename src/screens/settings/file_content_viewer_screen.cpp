/*
 * Lets the user pick one of a fixed set of files in the profile directory, read it as text, and
 * refresh, copy, share or empty it. choose records the entry and its size and raises reload_;
 * render then reads the file through loadContent and lowers the flag, so the shown text is loaded
 * in one place. The rows of the more sheet act on the chosen entry, and emptying a file ends by
 * choosing it again.
 */
#include "screens/settings/file_content_viewer_screen.h"

#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/path_utils.h"
#include "i18n/translations.h"
#include "import/profile_download.h"
#include "screens/settings/tool_pages.h"
#include "ui/dialog_utils.h"
#include "ui/icon_set.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

namespace {

constexpr int kViewerScrollMs = 50;

// The stores whose loss would lose the user's profiles or rules are never offered for emptying, and
// the databases are never shown.
const QStringList kNotClearable{QStringLiteral("zelvin_subscribe.json"),
                                QStringLiteral("zelvin_routing_group.json"), QStringLiteral("db.db"),
                                QStringLiteral("cache.db")};

QString viewerFilePath(const QString& entry)
{
    return PathUtils::profileDir() + QLatin1Char('/') + entry;
}

}  // namespace

FileContentViewerScreen::FileContentViewerScreen()
{
    setObjectName(QStringLiteral("FileContentViewerScreen"));
}

// The drop-down is filled from this list and choose gets its entry by the same index, so rows and
// entries must keep one order. The empty first entry means that nothing is chosen.
const QStringList& FileContentViewerScreen::entries()
{
    static const QStringList list{
        QString(),
        QStringLiteral("app.log"),
        QStringLiteral("service_core.log"),
        QStringLiteral("service_error.log"),
        QStringLiteral("service_core.json"),
        QStringLiteral("service.json"),
        QStringLiteral("zelvin_subscribe.json"),
        QStringLiteral("zelvin_routing_group.json"),
        QStringLiteral("zelvin_subscribe_use.json"),
        QStringLiteral("zelvin_setting.json"),
        QStringLiteral("cloudflare_warp.json"),
        QStringLiteral("remote_config.json"),
        QStringLiteral("isp_config.json"),
        QStringLiteral("isp_notice.json"),
        QStringLiteral("auto_update.json"),
        QStringLiteral("notice.json"),
        QStringLiteral("zelvin_storage.json"),
        QStringLiteral("db.db"),
        QStringLiteral("cache.db"),
    };
    return list;
}

// Works by exclusion: a file added to entries() is offered for emptying unless it is also put in
// kNotClearable. The empty entry passes too, but showMore returns before it asks.
bool FileContentViewerScreen::clearable(const QString& entry)
{
    return !kNotClearable.contains(entry);
}

QString FileContentViewerScreen::logTail(const QString& path, qint64 budget)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    if (size < budget)
        return QString::fromUtf8(file.readAll());
    // With a budget of 20480, a log of 50000 bytes is read from byte 29520. If the first line feed
    // is at index 79 of what was read, 80 bytes are dropped and 20400 are shown.
    if (!file.seek(size - budget))
        return {};
    QByteArray bytes = file.read(budget);
    // Cut at the byte level, so a character split by the budget goes with the partial line.
    const qsizetype lineFeed = bytes.indexOf('\n');
    if (lineFeed >= 0)
        bytes.remove(0, lineFeed + 1);
    return QString::fromUtf8(bytes);
}

// An empty entry, a database and a file that cannot be opened all give the same empty text, so the
// caller cannot tell them apart. Logs are cut to their tail; other files are read whole.
QString FileContentViewerScreen::loadContent(const QString& entry)
{
    if (entry.isEmpty() || entry.endsWith(QStringLiteral(".db")))
        return {};
    const QString path = viewerFilePath(entry);
    if (entry.endsWith(QStringLiteral(".log")))
        return logTail(path, kLogTailBytes);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void FileContentViewerScreen::choose(const QString& entry)
{
    const QFileInfo info(viewerFilePath(entry));
    // The size is that of the file on disk, so for a long log it is larger than the text shown.
    // With no entry or no such file the label stays empty.
    setState([this, entry, info] {
        chosen_ = entry;
        sizeText_ = !entry.isEmpty() && info.isFile()
                        ? ProxyConfUtils::convertTrafficToStringDouble(info.size())
                        : QString();
        reload_ = true;
    });
    view_->verticalScrollBar()->setValue(0);
}

void FileContentViewerScreen::scrollTo(int value)
{
    // No start value is set, so the slide begins wherever the bar stands now, and it deletes
    // itself when it ends.
    auto* slide = new QPropertyAnimation(view_->verticalScrollBar(), "value", this);
    slide->setDuration(kViewerScrollMs);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setEndValue(value);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void FileContentViewerScreen::requestReload()
{
    setState([this] { reload_ = true; });
}

void FileContentViewerScreen::setupUi()
{
    header_ = new PageHeader(this);
    more_ = ToolPages::iconButton(this, QStringLiteral("moreButton"), Icon::more, {50, 30});
    connect(more_, &QToolButton::clicked, this, [this] { showMore(); });
    header_->setAction(more_);
    QVBoxLayout* layout = PageBody::stack(this, header_, 10);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(20, 0, 20, 0);
    controls->setSpacing(10);
    files_ = new QComboBox(this);
    files_->setObjectName(QStringLiteral("fileChoice"));
    files_->setFixedWidth(200);
    files_->addItems(entries());
    // activated comes only from the user's own pick, and also when the same row is picked again,
    // which reads the file anew.
    connect(files_, &QComboBox::activated, this, [this](int index) { choose(entries().value(index)); });
    top_ = ToolPages::iconButton(this, QStringLiteral("topButton"), Icon::doubleUp, {30, 30});
    bottom_ = ToolPages::iconButton(this, QStringLiteral("bottomButton"), Icon::doubleDown, {30, 30});
    size_ = new QLabel(this);
    size_->setObjectName(QStringLiteral("fileSize"));
    RenderUtils::setLook(size_, QStringLiteral("small"));
    controls->addWidget(files_);
    controls->addWidget(top_);
    controls->addWidget(bottom_);
    controls->addWidget(size_, 1);
    layout->addLayout(controls);

    view_ = new QPlainTextEdit(this);
    view_->setObjectName(QStringLiteral("fileContent"));
    view_->setReadOnly(true);
    view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(20, 0, 20, 10);
    body->addWidget(view_);
    layout->addLayout(body, 1);

    connect(top_, &QToolButton::clicked, this, [this] { scrollTo(0); });
    connect(bottom_, &QToolButton::clicked, this,
            [this] { scrollTo(view_->verticalScrollBar()->maximum()); });
}

void FileContentViewerScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->FileContentViewerScreen.title());
    RenderUtils::setToolTip(more_, texts->meta.more());
    RenderUtils::setText(size_, sizeText_);
    // Read again only when asked (a choice, refresh, a clear), not on a change of theme or language.
    if (reload_) {
        // The flag starts out true, so the first render passes here even before a choice and
        // leaves the view empty.
        reload_ = false;
        // Kept for the copy row, which therefore copies the text read here, for a long log only
        // its tail, and not the file as it is by then.
        content_ = loadContent(chosen_);
        view_->setPlainText(content_);
    }
}

QCoro::Task<void> FileContentViewerScreen::showMore()
{
    if (chosen_.isEmpty())
        co_return;
    const PageContext ctx = context();
    const auto texts = ctx.texts();
    QList<QWidget*> rows;
    // Captures by reference, as it is used only within this call. The click handler copies row and
    // act instead, since it runs after addRow has returned.
    auto addRow = [&](const QString& name, Icon icon, const QString& label, std::function<void()> act) {
        auto* row = new QPushButton(IconSet::icon(icon, 20, ctx.theme().onSurface), label);
        row->setObjectName(name);
        row->setFlat(true);
        RenderUtils::setLook(row, QStringLiteral("choice"));
        // Each row closes the sheet before it acts.
        connect(row, &QPushButton::clicked, this, [this, row, act] {
            navigator()->close(row);
            act();
        });
        rows.append(row);
    };
    // A database has no text on screen, so there is nothing to read again or to copy.
    if (!chosen_.endsWith(QStringLiteral(".db"))) {
        addRow(QStringLiteral("refreshRow"), Icon::refresh, texts->meta.refresh(),
               [this] { requestReload(); });
        addRow(QStringLiteral("copyRow"), Icon::copy, texts->meta.copy(), [this] {
            if (QClipboard* clipboard = QGuiApplication::clipboard())
                clipboard->setText(content_);
        });
    }
    if (ToolPages::available())
        addRow(QStringLiteral("shareRow"), Icon::share, texts->meta.share(), [this] { share(); });
    if (clearable(chosen_))
        addRow(QStringLiteral("removeRow"), Icon::trash, texts->meta.remove(), [this] { clear(); });
    auto sheet = DialogUtils::showSheetWidgets(ctx, rows);
    co_await std::move(sheet);
}

QCoro::Task<void> FileContentViewerScreen::share()
{
    const PageContext ctx = context();
    const QString path = viewerFilePath(chosen_);
    // Stays empty when there is nothing to report. A missing file is caught first; otherwise a
    // result from shareFile carries the message to show.
    QString failure;
    if (!QFileInfo(path).isFile())
        failure = ctx.texts()->meta.fileNotExist({.p = path});
    else if (const auto shared = ToolPages::shareFile(path))
        failure = shared->message;
    if (failure.isEmpty() || !ctx.mounted())
        co_return;
    auto alert =
        DialogUtils::showAlertDialog(ctx, failure, {.showCopy = true, .showFAQ = true, .withVersion = true});
    co_await std::move(alert);
}

QCoro::Task<void> FileContentViewerScreen::clear()
{
    // The screen may be destroyed while a dialog is open, so self is tested after each wait. The
    // entry is copied, because chosen_ could change in the meantime and a different file would be
    // emptied.
    QPointer<FileContentViewerScreen> self(this);
    const PageContext ctx = context();
    const QString entry = chosen_;
    const auto texts = ctx.texts();
    const QString question = entry.endsWith(QStringLiteral(".log"))
                                 ? texts->FileContentViewerScreen.clearFileContent()
                                 : texts->FileContentViewerScreen.clearFileContentTips();
    auto asked = DialogUtils::showConfirmDialog(ctx, question);
    const std::optional<bool> confirmed = co_await std::move(asked);
    // An answer without a value counts as a no, just like false.
    if (!self || !ctx.mounted() || confirmed != true)
        co_return;
    const QString path = viewerFilePath(entry);
    if (QFileInfo(path).isFile()) {
        // Emptied in place: the log writers keep the file open and go on writing into it.
        QFile file(path);
        // Opening with Truncate is what empties the file; nothing is written to it. After a
        // failure and its alert the code still goes on to choose, so the view shows what the file
        // holds now.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.flush()) {
            const QString failure = file.errorString() + QStringLiteral(": ") + path;
            auto alert = DialogUtils::showAlertDialog(ctx, failure, {.withVersion = true});
            co_await std::move(alert);
            if (!self || !ctx.mounted())
                co_return;
        }
    }
    // Choosing the entry again renews the size as well as the text, also when there was no file to
    // empty.
    self->choose(entry);
}
