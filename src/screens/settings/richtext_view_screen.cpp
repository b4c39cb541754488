/*
 * Shows one plain text in a scrolling page, with an optional menu to copy or share it. The text
 * comes from the arguments or, when they hold none, from an asset file that initState reads after
 * a short delay; both end up in text_, which render puts into the label. A failed read gives a
 * message in place of the text, so it is shown, copied and shared like any other content. Sharing
 * goes through a file written to the cache folder.
 */
#include "screens/settings/richtext_view_screen.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/file_utils.h"
#include "foundation/path_utils.h"
#include "i18n/translations.h"
#include "screens/settings/tool_pages.h"
#include "ui/dialog_utils.h"
#include "ui/icon_set.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

namespace {

constexpr int kAssetDelayMs = 10;
const QString kDefaultShareName = QStringLiteral("file_view_share.txt");

}  // namespace

RichtextViewScreen::RichtextViewScreen(RichtextViewScreenArgs args) : args_(std::move(args))
{
    setObjectName(QStringLiteral("RichtextViewScreen"));
}

QString RichtextViewScreen::loadAsset(const QString& assetFile)
{
    const QString failed = QStringLiteral("load ") + assetFile + QStringLiteral(" failed: ");
    // Only names below the asset folder are read: a name that climbs out of it is refused.
    const QString root = QDir(PathUtils::uiAssetsDir()).absolutePath();
    // The path is cleaned before it is compared, so ".." parts are already resolved. With the root
    // /a, "../ab/x" becomes /ab/x: it begins with /a but not with /a/, which is why the slash is
    // part of the test.
    const QString path = QDir::cleanPath(root + QLatin1Char('/') + assetFile);
    if (QDir::isAbsolutePath(assetFile) || !path.startsWith(root + QLatin1Char('/')))
        return failed + QStringLiteral("not an asset");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed + file.errorString();
    // Bytes that are not valid UTF-8 give no text at all, so the page shows the reason and not a
    // damaged text.
    const std::optional<QString> text = FileUtils::decodeUtf8Strict(file.readAll());
    return text ? *text : failed + QStringLiteral("not UTF-8 text");
}

void RichtextViewScreen::setupUi()
{
    header_ = new PageHeader(this);
    // Without the menu more_ stays null, and render checks for that.
    if (args_.showMore) {
        more_ = ToolPages::iconButton(this, QStringLiteral("moreButton"), Icon::more);
        connect(more_, &QToolButton::clicked, this, [this] { showMore(); });
        header_->setAction(more_);
    }
    QVBoxLayout* layout = PageBody::stack(this, header_, 10);

    auto* scroll = new PageBody(this, QStringLiteral("richtextScroll"), {.margins = {0, 0, 0, 0}});
    body_ = new QLabel(scroll->content());
    body_->setObjectName(QStringLiteral("richtextBody"));
    // Markup in the text is shown as written and not interpreted.
    body_->setTextFormat(Qt::PlainText);
    body_->setWordWrap(true);
    body_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body_->setContentsMargins(10, 0, 10, 10);
    body_->setTextInteractionFlags(Qt::NoTextInteraction);
    scroll->column()->addWidget(body_);
    layout->addWidget(scroll, 1);
}

void RichtextViewScreen::initState()
{
    // Given content wins over an asset file; with neither, the page stays empty.
    if (!args_.content.isEmpty()) {
        text_ = args_.content;
    } else if (!args_.assetFile.isEmpty()) {
        // The timer is tied to this object, so it does not fire once the page is destroyed.
        QTimer::singleShot(kAssetDelayMs, this, [this] {
            const QString text = loadAsset(args_.assetFile);
            if (mounted())
                setState([this, text] { text_ = text; });
        });
    }
}

void RichtextViewScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(args_.title);
    if (more_)
        RenderUtils::setToolTip(more_, texts->meta.more());
    RenderUtils::setText(body_, text_);
}

QCoro::Task<void> RichtextViewScreen::showMore()
{
    QPointer<RichtextViewScreen> self(this);
    const PageContext ctx = context();
    const auto texts = ctx.texts();
    auto* copy = new QPushButton(IconSet::icon(Icon::copy, 20, ctx.theme().onSurface), texts->meta.copy());
    copy->setObjectName(QStringLiteral("copyRow"));
    auto* share = new QPushButton(IconSet::icon(Icon::share, 20, ctx.theme().onSurface), texts->meta.share());
    share->setObjectName(QStringLiteral("shareRow"));
    for (QPushButton* row : {copy, share}) {
        row->setFlat(true);
        RenderUtils::setLook(row, QStringLiteral("choice"));
    }
    // Each row closes the sheet before it acts.
    connect(copy, &QPushButton::clicked, this, [this, copy] {
        navigator()->close(copy);
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(args_.content.isEmpty() ? text_ : args_.content);
    });
    connect(share, &QPushButton::clicked, this, [this, share] {
        navigator()->close(share);
        // The button's variable hides the method of the same name, hence the explicit this.
        this->share();
    });
    auto sheet = DialogUtils::showSheetWidgets(ctx, {copy, share});
    co_await std::move(sheet);
}

QCoro::Task<void> RichtextViewScreen::share()
{
    const PageContext ctx = context();
    // Only the last part of the asset's name is kept, so docs/a.txt is written as a.txt directly
    // in the cache folder.
    const QString name =
        args_.assetFile.isEmpty() ? kDefaultShareName : QFileInfo(args_.assetFile).fileName();
    const QString path = PathUtils::cacheDir() + QLatin1Char('/') + name;
    // Removes the copy of an earlier share; if the write then fails, the old text is not shared in
    // its place.
    FileUtils::deletePath(path);
    // A file that cannot be written still goes to the share, which then says what is wrong.
    FileUtils::writeBytes(path, text_.toUtf8());
    const std::optional<ReturnResultError> failure = ToolPages::shareFile(path);
    // After the share only the context and local values are used, so its mounted check is enough
    // before the alert.
    if (!failure || !ctx.mounted())
        co_return;
    auto alert = DialogUtils::showAlertDialog(ctx, failure->message,
                                              {.showCopy = true, .showFAQ = true, .withVersion = true});
    co_await std::move(alert);
}
