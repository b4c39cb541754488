/*
 * Lets the user type or paste a text and copies its hash to the clipboard as a decimal number. The
 * field is the only place the text is kept: each change cuts it to kMaxLength and asks for a
 * redraw, in which render counts it again. copyHash reads the field afresh when the done button is
 * clicked.
 */
#include "screens/settings/hash_string_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "screens/settings/tool_pages.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/start_error_dialog.h"

namespace {
constexpr int kHashFieldLines = 14;
}  // namespace

HashStringScreen::HashStringScreen()
{
    setObjectName(QStringLiteral("HashStringScreen"));
}

// The anchor is a text of decimal digits, turned back into a number here.
quint32 HashStringScreen::stringHash(const QString& text)
{
    // The help pages are named by the same numbers, so there is one implementation of it.
    return StartErrorClassifier::faqAnchor(text).toUInt();
}

void HashStringScreen::setupUi()
{
    header_ = new PageHeader(this);
    done_ = ToolPages::iconButton(this, QStringLiteral("doneButton"), Icon::done);
    connect(done_, &QToolButton::clicked, this, [this] { copyHash(); });
    header_->setAction(done_);
    QVBoxLayout* layout = PageBody::stack(this, header_, 10);

    field_ = new QPlainTextEdit(this);
    field_->setObjectName(QStringLiteral("hashText"));
    field_->setTabChangesFocus(true);
    // With a line spacing of 16 this gives 14 * 16 + 12 = 236 px.
    field_->setFixedHeight(field_->fontMetrics().lineSpacing() * kHashFieldLines + 12);
    // The limit holds for typing and pasting alike: whatever goes over it is cut off.
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = field_->toPlainText();
        // setPlainText emits textChanged again, so this handler runs once more inside itself; the
        // text is then exactly kMaxLength long, the test fails and the nesting ends. setPlainText
        // also puts the caret at the start, so it is moved to the end of the kept text.
        if (text.size() > kMaxLength) {
            QTextCursor cursor = field_->textCursor();
            field_->setPlainText(text.left(kMaxLength));
            cursor.setPosition(kMaxLength);
            field_->setTextCursor(cursor);
        }
        setState();
    });
    counter_ = new QLabel(this);
    counter_->setObjectName(QStringLiteral("counter"));
    counter_->setAlignment(Qt::AlignRight);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(20, 0, 20, 0);
    body->addWidget(field_);
    body->addWidget(counter_);
    layout->addLayout(body);
    layout->addStretch(1);
}

void HashStringScreen::render()
{
    header_->setTitle(context().texts()->meta.hashString());
    RenderUtils::setText(counter_, QStringLiteral("%1/%2").arg(field_->toPlainText().size()).arg(kMaxLength));
}

void HashStringScreen::copyHash()
{
    const QString text = field_->toPlainText();
    // An empty field leaves the clipboard as it was.
    if (text.isEmpty())
        return;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(QString::number(stringHash(text)));
}
