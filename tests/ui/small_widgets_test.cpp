// The entrance animation's values, the debouncer, the local image provider and the card.
#include <QApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QToolButton>

#include "support/screen_harness.h"
#include "support/screenshot.h"
#include "ui/common_card.h"
#include "ui/debouncer.h"
#include "ui/dialog_utils.h"
#include "ui/elided_label.h"
#include "ui/fade_scale_enter_transition.h"
#include "ui/local_image_provider.h"
#include "ui/page_header.h"
#include "ui_fixture.h"

using namespace std::chrono_literals;

TEST(FadeScaleEnterTransitionTest, OpacityRisesInTheFirstThirdAndScaleEndsAtOne)
{
    EXPECT_DOUBLE_EQ(FadeScaleEnterTransition::opacityAt(0), 0);
    // The rise is linear over 0 to 0.3, so 0.15 is half of it; after that the opacity stays at 1.
    EXPECT_DOUBLE_EQ(FadeScaleEnterTransition::opacityAt(0.15), 0.5);
    EXPECT_DOUBLE_EQ(FadeScaleEnterTransition::opacityAt(0.3), 1);
    EXPECT_DOUBLE_EQ(FadeScaleEnterTransition::opacityAt(0.8), 1);
    // An even run from 0.7 to 1.0 would give exactly 0.85 at 0.5, which is why the last check asks
    // for more than that.
    EXPECT_DOUBLE_EQ(FadeScaleEnterTransition::scaleAt(0), 0.7);
    EXPECT_DOUBLE_EQ(FadeScaleEnterTransition::scaleAt(1), 1.0);
    EXPECT_GT(FadeScaleEnterTransition::scaleAt(0.5), 0.85) << "decelerates: more than half the way at t=0.5";
}

TEST(DebouncerTest, OnlyTheLastCallOfABurstRuns)
{
    Debouncer d;
    QStringList ran;
    d.call(
        "tag", [&] { ran << "first"; }, 80ms);
    // 30 ms is well inside the 80 ms delay, so "first" is still pending when the next call with
    // its tag replaces it.
    test::spin(30);
    d.call(
        "tag", [&] { ran << "second"; }, 80ms);
    // Each tag waits by itself: this call neither cancels "second" nor is held up by it, and
    // having started later with the same delay it is expected to run after it.
    d.call(
        "other", [&] { ran << "other"; }, 80ms);
    // If "first" had survived, it would have come due before the other two and stood at the front
    // of the list, so waiting for two entries is enough to catch it.
    ASSERT_TRUE(test::waitUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (QStringList{"second", "other"}));
    EXPECT_FALSE(d.isPending("tag"));
}

TEST(DebouncerTest, CancelStopsOnlyTheGridTag)
{
    Debouncer d;
    QStringList ran;
    d.call(
        Debouncer::handleWillTag, [&] { ran << "grid"; }, 40ms);
    d.call(
        "other", [&] { ran << "other"; }, 40ms);
    // Without an argument, cancel drops the call waiting under `handleWillTag` and leaves other
    // tags alone.
    d.cancel();
    ASSERT_TRUE(test::waitUntil([&] { return ran.size() == 1; }));
    // Both calls had a 40 ms delay, so 60 ms more gives a grid call that was not cancelled ample
    // time to show up in the list.
    test::spin(60);
    EXPECT_EQ(ran, QStringList{"other"});
    EXPECT_EQ(Debouncer::kDefaultDuration, 600ms);
}

TEST(LocalImageProviderTest, MissingOrEmptyFilesFailWithoutCaching)
{
    QTemporaryDir dir;
    // The cache is static and outlives a single provider, so it is emptied first to keep entries
    // of earlier tests out of the checks.
    LocalImageProvider::clearCache();
    const QString missing = dir.filePath("none.png");
    const auto gone = LocalImageProvider(missing).load();
    EXPECT_FALSE(gone.image.has_value());
    EXPECT_EQ(gone.error, missing + " is not exist.");
    EXPECT_FALSE(LocalImageProvider::isCached(LocalImageProvider(missing)));

    const QString empty = dir.filePath("empty.png");
    // Opening for writing creates the file with no bytes in it, and the temporary QFile closes it
    // again at the end of the statement. The file exists, so the error must differ from the one
    // for a missing path.
    QFile(empty).open(QIODevice::WriteOnly);
    EXPECT_EQ(LocalImageProvider(empty).load().error, empty + " cannot be loaded as an image.");

    const QString good = dir.filePath("good.png");
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(good));
    const auto loaded = LocalImageProvider(good).load();
    ASSERT_TRUE(loaded.image.has_value());
    EXPECT_EQ(loaded.image->size(), QSize(4, 4));
    EXPECT_TRUE(LocalImageProvider::isCached(LocalImageProvider(good)));

    // Two providers built apart are equal when their paths are, whether or not either has loaded
    // its picture.
    EXPECT_EQ(LocalImageProvider(good), LocalImageProvider(good));
    EXPECT_FALSE(LocalImageProvider(good) == LocalImageProvider(empty)) << "another path is another picture";
    // The text can be had without the file being there, and it shows a 1.0 that the caller never
    // passed.
    EXPECT_EQ(LocalImageProvider("/p/bg.jpg").toString(), "LocalImageProvider(\"/p/bg.jpg\", 1.0)");
}

class CommonCardTest : public UiTest {
protected:
    // Makes a shown card of a fixed size under the fixture's `root`; a plain label stands in when
    // the test does not care about the body. Tests keep only the pointer and never delete the
    // card.
    CommonCard* card(CommonCard::Options options, QWidget* child = nullptr)
    {
        auto* c = new CommonCard(child ? child : new QLabel("content"), std::move(options), root);
        c->resize(300, 120);
        c->show();
        return c;
    }
};

TEST_F(CommonCardTest, BackgroundAlphaOnlyWithinRange)
{
    const QColor themeColour = Themes::instance().themeData().surfaceContainerLow;
    // The two values lie just outside 0 to 255 on either side, and both fall back to the theme's
    // colour untouched. The ends of the range are checked below; 0 must count as a real, fully
    // transparent value and not as "no alpha given".
    for (int alpha : {-1, 256})
        EXPECT_EQ(card({.backgroundAlpha = alpha})->getBackgroundColor(), themeColour) << alpha;
    EXPECT_EQ(card({.backgroundAlpha = 0})->getBackgroundColor().alpha(), 0);
    EXPECT_EQ(card({.backgroundAlpha = 255})->getBackgroundColor().alpha(), 255);
}

TEST_F(CommonCardTest, HeaderOnlyWithInfoAndHelpOnlyWithTips)
{
    EXPECT_EQ(card({})->header(), nullptr);
    // The third field of Info is the tips text; left empty, it gives a header without the help
    // button.
    auto* plain = card({.info = Info{"Traffic", QIcon(), ""}});
    ASSERT_NE(plain->header(), nullptr);
    EXPECT_EQ(plain->findChild<QToolButton*>("infoTipsButton"), nullptr);

    auto* helped = card({.info = Info{"Traffic", QIcon(), "Upload and download since connect"}});
    auto* tips = helped->findChild<QToolButton*>("infoTipsButton");
    ASSERT_NE(tips, nullptr);
    EXPECT_EQ(tips->toolTip(), "Upload and download since connect");
    tips->click();
    // The help button opens its dialog through the navigator, so the newest route name tells that
    // it came up, and `inTop` then looks for widgets inside it.
    ASSERT_EQ(navigator->routeNames().last(), "showAlertDialog");
    EXPECT_EQ(inTop<QLabel>("messageLabel")->text(), "Upload and download since connect");
    EXPECT_EQ(inTop<QPushButton>("copyButton"), nullptr);
    // Takes the dialog off again, so the test leaves no route of its own behind.
    navigator->pop();
}

TEST_F(CommonCardTest, LongTitleIsElidedWithTheWholeTitleAsTooltip)
{
    // 200 letters cannot fit a card 300 px wide, and without a space there is nowhere to break the
    // title into lines, so eliding is the only way left.
    const QString title(200, QChar('T'));
    auto* c = card({.info = Info{title, QIcon(), ""}});
    // What the label shows depends on the width the layout gives it, so the layout has to finish
    // before the text is read.
    settle();
    auto* label = c->findChild<ElidedLabel*>("infoTitle");
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
    EXPECT_LT(label->text().size(), title.size());
    EXPECT_EQ(label->toolTip(), title);
}

TEST_F(CommonCardTest, ClicksAndOutline)
{
    int pressed = 0;
    auto* c = card({.onPressed = [&] { ++pressed; }});
    // Focus and hover each light the outline, so both have to be off before the resting colour can
    // be checked.
    c->clearFocus();
    QEvent leave(QEvent::Leave);  // the offscreen cursor may rest on the card when it is shown
    QApplication::sendEvent(c, &leave);
    const ThemeData& theme = Themes::instance().themeData();
    EXPECT_EQ(c->currentBorderColor(), theme.surfaceContainerHighest);
    // Each of the three flags is set alone here: any one of them is enough for the highlighted
    // outline.
    EXPECT_EQ(c->getBorderSide(true, false, false), ColorExtension::opacity60(theme.primary));
    EXPECT_EQ(c->getBorderSide(false, true, false), ColorExtension::opacity60(theme.primary));
    EXPECT_EQ(c->getBorderSide(false, false, true), ColorExtension::opacity60(theme.primary));

    // The event is sent straight to the card, so the hover does not depend on where the real
    // cursor is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), c->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(c, &enter);
    EXPECT_EQ(c->currentBorderColor(), ColorExtension::opacity60(theme.primary));
    QApplication::sendEvent(c, &leave);
    EXPECT_EQ(c->currentBorderColor(), theme.surfaceContainerHighest);

    c->click();
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(c->focusPolicy(), Qt::StrongFocus);
    // The hover was ended above, so the highlight here can come only from the focus.
    c->setFocus();
    EXPECT_EQ(c->currentBorderColor(), ColorExtension::opacity60(theme.primary));
}

TEST_F(CommonCardTest, Grabs)
{
    // The card has no padding of its own; a home card's body brings the same inset as the header.
    auto* body = new QLabel("12.4 MB up · 310 MB down");
    const int inset = baseInfoEdgeInsets();
    // The order is left, top, right, bottom; only the top differs from the inset, as the header
    // stands right above the body.
    body->setContentsMargins(inset, 8, inset, inset);
    auto* c = card({.info = Info{"Traffic", QIcon(), "Upload and download since connect"}}, body);
    test::grabInBothThemes(c, QStringLiteral("card"));
}

TEST(ElidedLabelTest, AShrinkingTitleShowsWholeInASmallerSizeAndIsCutOnlyBelowItsMinimum)
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* title = new ElidedLabel(&window);
    QFont font = title->font();
    font.setPointSize(18);
    title->setFont(font);
    title->setShrinkToFit(11);
    layout->addWidget(title);
    // One long word, so the label cannot save itself by wrapping and has to shrink or cut.
    const QString text = QStringLiteral("Netzwerkschnittstellen");
    title->setFullText(text);
    QFont eleven = font;
    eleven.setPointSize(11);
    // These two widths bound the three cases: at least `whole18` keeps 18 points, between the two
    // the font shrinks, and below `whole11` the text is cut.
    const int whole18 = QFontMetrics(font).horizontalAdvance(text);
    const int whole11 = QFontMetrics(eleven).horizontalAdvance(text);
    // The extra 60 px leave room for the layout's margins around the label.
    window.resize(whole18 + 60, 60);
    window.show();
    // The layout passes a new window size on to the label later, so each step waits for the
    // label's own width before it checks anything.
    ASSERT_TRUE(test::waitUntil([&] { return title->width() >= whole18; }));
    EXPECT_EQ(title->text(), text);
    EXPECT_EQ(title->font().pointSizeF(), 18) << "the preferred size where it fits";

    // Narrower than the text at 18 points, wide enough at 11: smaller, still whole.
    window.resize((whole18 + whole11) / 2 + 20, 60);
    ASSERT_TRUE(test::waitUntil([&] { return title->width() < whole18; }));
    EXPECT_EQ(title->text(), text);
    EXPECT_LT(title->font().pointSizeF(), 18);
    // Smaller is not enough: the text must really fit the label at the size it chose.
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->contentsRect().width());

    // Too narrow even at the minimum: cut with an ellipsis, the whole text in the tooltip.
    window.resize(whole11 / 2, 60);
    // Getting here also needs the label to let the layout squeeze it below the width of its whole
    // text.
    ASSERT_TRUE(test::waitUntil([&] { return title->width() < whole11; }));
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
    EXPECT_EQ(title->font().pointSizeF(), 11);
    EXPECT_EQ(title->toolTip(), text);

    // Wide again: back to the preferred size.
    window.resize(whole18 + 60, 60);
    // Waits for the font and not for the width, since the size has to recover by itself once there
    // is room.
    ASSERT_TRUE(test::waitUntil([&] { return title->font().pointSizeF() == 18; }));
    EXPECT_EQ(title->text(), text);
}

// Cards side by side in a narrow window: a title too long for one line takes a second one in the same
// size as its neighbours', never a smaller size beside them.
TEST_F(CommonCardTest, TitlesSideBySideKeepOneSize)
{
    const QStringList titles{"Laufzeit", "Gesamter Datenverkehr", "Текущий профиль", "Скорость соединения"};
    QList<CommonCard*> cards;
    for (const QString& title : titles)
        cards << card({.info = Info{title, QIcon(), "tips"}});
    // Every width the half-width cards of a window from 400 px wide up take.
    for (int width = 170; width <= 260; width += 2) {
        SCOPED_TRACE(width);
        // The same cards go through all the widths from narrow to wide, so a size that shrank at
        // one width must also come back at a later one.
        for (auto* c : cards)
            c->resize(width, 120);
        settle();
        // The first title is a single word and cannot wrap; its size is the measure for the
        // others.
        const qreal size = cards.first()->findChild<ElidedLabel*>("infoTitle")->font().pointSizeF();
        for (auto* c : cards) {
            auto* label = c->findChild<ElidedLabel*>("infoTitle");
            // `simplified()` turns line breaks and runs of spaces into single spaces, so a title
            // on two lines equals its full text while an elided one does not.
            EXPECT_EQ(label->text().simplified(), label->fullText().simplified())
                << "whole: " << label->text().toStdString();
            // The same size as the neighbours' unless a word is wider than the card at that size.
            const QFontMetrics preferred(cards.first()->findChild<ElidedLabel*>("infoTitle")->font());
            const QStringList words = label->fullText().split(' ');
            // Wrapping helps only when each word fits on a line by itself. A title with a wider
            // word may take another size and is left out of the comparison; the 2 px are slack for
            // the measurement.
            const bool wordsFit = std::all_of(words.cbegin(), words.cend(), [&](const QString& word) {
                return preferred.horizontalAdvance(word) + 2 <= label->contentsRect().width();
            });
            if (wordsFit) {
                EXPECT_EQ(label->font().pointSizeF(), size) << label->fullText().toStdString();
            }
        }
    }
}

class PageHeaderTest : public UiTest {};

// A page title is drawn bold in every script: the Chinese fonts have no bold face, and a weight below
// bold leaves their glyphs regular beside bold Latin titles.
TEST_F(PageHeaderTest, PageTitlesAreBoldInEveryScript)
{
    // Measures how much ink a text takes: it is drawn black on white and the darkness of its
    // pixels is added up, 255 for a black one, 0 for a white one and 127 for a grey of 128.
    const auto ink = [](const QString& text, const QFont& font) {
        // The 8 px are a margin of 4 on each side, matching the offset in `drawText`, whose y is
        // the baseline and therefore needs the ascent added.
        QImage image(QFontMetrics(font).horizontalAdvance(text) + 8, QFontMetrics(font).height() + 8,
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(4, 4 + QFontMetrics(font).ascent(), text);
        // The painter has to let go of the image before its pixels are read.
        painter.end();
        qint64 sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += 255 - qGray(image.pixel(x, y));
        return sum;
    };
    for (const char* title : {"Settings", "设置", "設定", "Настройки", "الإعدادات"}) {
        SCOPED_TRACE(title);
        auto* header = new PageHeader(root);
        header->setTitle(QString::fromUtf8(title));
        settle();
        auto* label = header->findChild<ElidedLabel*>("pageTitle");
        ASSERT_NE(label, nullptr);
        QFont regular = label->font();
        // A copy of the label's font that differs in weight alone, so the same text in both shows
        // what the weight adds.
        regular.setWeight(QFont::Normal);
        // Bold must take over 15 percent more ink. Were the glyphs drawn the same at both weights,
        // the two sums would be equal and the check would fail, whatever weight the font claims to
        // have.
        EXPECT_GT(double(ink(label->fullText(), label->font())),
                  1.15 * double(ink(label->fullText(), regular)));
        delete header;
    }
}
