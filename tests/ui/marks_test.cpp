// The marks every list and row shares: the check box and the dot of something new.
#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QToolButton>

#include "ui/check_mark.h"
#include "ui/red_dot.h"
#include "ui/themes.h"
#include "ui_fixture.h"

namespace {

// The pixels with some ink whose colour, without its alpha, is close to `colour`.
int pixelsNear(const QImage& drawn, const QColor& colour)
{
    // ARGB32 stores the colour apart from its alpha, so a half-transparent pixel on a smoothed
    // edge still compares with the full colour it was drawn in.
    const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
    int near = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The alpha test is what keeps the background out: an untouched pixel reads as 0, 0, 0
            // with alpha 0 and would otherwise count as black ink. Each channel may be up to 39
            // off, which allows for blended edges.
            if (pixel.alpha() > 100 && std::abs(pixel.red() - colour.red()) < 40 &&
                std::abs(pixel.green() - colour.green()) < 40 && std::abs(pixel.blue() - colour.blue()) < 40)
                ++near;
        }
    return near;
}

QImage drawnCheck(bool checked, const QColor& text)
{
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so without this the counts and the centre's alpha would
    // depend on leftover memory.
    image.fill(Qt::transparent);
    QPalette palette;
    palette.setColor(QPalette::Text, text);
    QPainter painter(&image);
    CheckMark::paint(painter, CheckMark::centredIn(image.rect()), checked, palette);
    return image;
}

}  // namespace

TEST(CheckMarkTest, ATickedBoxIsGreenWithAWhiteTickAndAnEmptyBoxAnOutlineInTheTextColour)
{
    const QColor green = QColor::fromRgba(Themes::checkGreen);
    const struct {
        bool checked;
        QColor text;  // the light theme's dark text, the dark theme's light text
    } cases[] = {
        {true, Qt::black},
        {true, QColor(0xE6, 0xE1, 0xE5)},
        {false, Qt::black},
        {false, QColor(0xE6, 0xE1, 0xE5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "checked " << c.checked << ", text " << c.text.name().toStdString());
        const QImage image = drawnCheck(c.checked, c.text);
        const QColor centre = image.pixelColor(image.rect().center());
        // Both text colours run through each branch, so a ticked box must come out green whatever
        // the text is, while an empty one must follow it.
        if (c.checked) {
            EXPECT_GT(pixelsNear(image, green), 150) << "a filled box";
            EXPECT_GT(pixelsNear(image, Qt::white), 10) << "with its tick";
        } else {
            EXPECT_EQ(pixelsNear(image, green), 0);
            EXPECT_GT(pixelsNear(image, c.text), 40) << "an outline";
            EXPECT_EQ(centre.alpha(), 0) << "an empty box shows what lies below it";
        }
    }
}

TEST_F(UiTest, TheRedDotTakesTheThemesColourUnlessItIsGivenItsOwn)
{
    auto* button = new QToolButton(root);
    button->setFixedSize(40, 40);
    auto* dot = new RedDot(button);
    dot->move(16, 16);
    button->show();
    test::spin();
    for (const bool dark : {false, true}) {
        Themes::instance().setTheme(dark ? QStringLiteral("dark") : QStringLiteral("light"), true);
        test::spin();
        const QImage drawn = dot->grab().toImage();
        // rgb() leaves alpha out, so only the hue is compared here. The own colour further down is
        // compared whole and so must also be opaque.
        EXPECT_EQ(drawn.pixelColor(drawn.rect().center()).rgb(), root->context().theme().danger.rgb());
    }
    dot->setColor(QColor(0x80, 0x80, 0x80));
    const QImage own = dot->grab().toImage();
    EXPECT_EQ(own.pixelColor(own.rect().center()), QColor(0x80, 0x80, 0x80));
    // Clearing the own colour hands the dot back to the theme. The loop ended on dark, so it is
    // dark's danger colour that must return.
    dot->setColor(std::nullopt);
    const QImage back = dot->grab().toImage();
    EXPECT_EQ(back.pixelColor(back.rect().center()).rgb(), root->context().theme().danger.rgb());
    // Themes is one shared instance, so the light theme is put back for the tests that run later
    // in this process.
    Themes::instance().setTheme(QStringLiteral("light"), true);
}
