/*
 * Shows a text handed over by the caller in a code view, under a row of four edit buttons. setupUi
 * builds the widgets, gives the text to the view and notes whether the theme was dark. render then
 * refreshes the title, the tooltips and the notice, and passes the theme on again only when that
 * dark flag has changed. Edits made through the buttons go to the view's document, while
 * args_.content stays as it was given.
 */
#include "screens/settings/file_view_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "i18n/translations.h"
#include "screens/settings/code_view.h"
#include "screens/settings/tool_pages.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

namespace {

QToolButton* fileViewEditButton(QWidget* parent, const QString& name, Icon icon)
{
    QToolButton* button = ToolPages::iconButton(parent, name, icon);
    // The view keeps the focus, so its cursor and selection stay where the user left them.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

FileViewScreen::FileViewScreen(FileViewScreenArgs args) : args_(std::move(args))
{
    setObjectName(QStringLiteral("FileViewScreen"));
}

void FileViewScreen::setupUi()
{
    header_ = new PageHeader(this);
    QVBoxLayout* layout = PageBody::stack(this, header_, 10);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 0, 20, 0);
    buttons->setSpacing(10);
    selectAll_ = fileViewEditButton(this, QStringLiteral("selectAllButton"), Icon::checkCircle);
    copy_ = fileViewEditButton(this, QStringLiteral("copyButton"), Icon::copy);
    paste_ = fileViewEditButton(this, QStringLiteral("pasteButton"), Icon::fileImport);
    cut_ = fileViewEditButton(this, QStringLiteral("cutButton"), Icon::trash);
    for (QToolButton* b : {selectAll_, copy_, paste_, cut_})
        buttons->addWidget(b);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    view_ = new CodeView(this);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(20, 15, 20, 10);
    // A large text comes without colours; the user is told why rather than left to wonder.
    plainNotice_ = new QLabel(this);
    plainNotice_->setObjectName(QStringLiteral("plainNotice"));
    plainNotice_->setWordWrap(true);
    RenderUtils::setColorRole(plainNotice_, ColorRole::muted);
    plainNotice_->hide();
    body->addWidget(plainNotice_);
    body->addWidget(view_);
    layout->addLayout(body, 1);

    connect(selectAll_, &QToolButton::clicked, view_, &QPlainTextEdit::selectAll);
    connect(copy_, &QToolButton::clicked, view_, &QPlainTextEdit::copy);
    // The view refuses typing; these two edit its document directly, and only for the eye.
    connect(paste_, &QToolButton::clicked, this, [this] {
        // textCursor() returns a copy, but the copy edits the view's own document, so the text
        // appears at once. Text that was selected is replaced by what is pasted.
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            view_->textCursor().insertText(clipboard->text());
    });
    connect(cut_, &QToolButton::clicked, this, [this] {
        QTextCursor cursor = view_->textCursor();
        // Without a selection the clipboard keeps what it held, instead of being overwritten with
        // an empty text.
        if (!cursor.hasSelection())
            return;
        // selectedText() marks line ends with the paragraph separator U+2029, not a newline, so
        // two cut lines would not paste elsewhere as two plain lines without this replacement.
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(cursor.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')));
        // Comes last, because removing the text also empties the selection that the clipboard text
        // is read from.
        cursor.removeSelectedText();
    });

    const ThemeData& theme = context().theme();
    // Noted here so that the first render finds no difference and does not set the same theme a
    // second time.
    darkShown_ = theme.dark;
    view_->setCode(args_.content, theme);
    view_->setFocus();
}

void FileViewScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(args_.title);
    RenderUtils::setToolTip(selectAll_, texts->meta.selectAll());
    RenderUtils::setToolTip(copy_, texts->meta.copy());
    RenderUtils::setToolTip(paste_, texts->meta.paste());
    RenderUtils::setToolTip(cut_, texts->meta.cut());
    // An integer division, so the notice names whole kilobytes, rounded down.
    const QString limit = QString::number(CodeView::kHighlightLimit / 1024) + QStringLiteral(" KB");
    RenderUtils::setText(plainNotice_, texts->meta.highlightOffLargeFile({limit}));
    RenderUtils::setVisible(plainNotice_, !view_->highlighted());
    const ThemeData& theme = context().theme();
    if (theme.dark != darkShown_) {
        darkShown_ = theme.dark;
        view_->setTheme(theme);
    }
}
