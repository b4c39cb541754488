// The theme choice, the resolved look, the sizing rules, and restyling open screens on a switch.
#include <QApplication>
#include <QLineEdit>

#include "fake_color_scheme.h"
#include "platform/desktop_session.h"
#include "ui_fixture.h"

// Tests that a theme choice and the desktop's preference settle on one look, and that the look
// reaches sizes, colours and screens already open. Choices go through the process-wide `Themes`
// object, whose change signal, the application style sheet and the screens' render counts show
// what a switch did. Redraws are queued, so the tests call `settle` before they look at a screen.
// Text scale and the 96 dpi attribute are process-wide too, and the teardown puts them back before
// the screens close.
class ThemesTest : public UiTest {
protected:
    void TearDown() override
    {
        NumExt::setTextScaleFactor(1.0);
        QCoreApplication::setAttribute(Qt::AA_Use96Dpi, false);
        UiTest::TearDown();
    }
    Themes& themes = Themes::instance();
};

TEST_F(ThemesTest, UnknownChoiceChangesNothingAndNotifiesNobody)
{
    themes.setTheme("light", false);
    int notified = 0;
    // `themes` outlives the test; with the navigator as context the connection ends when the
    // navigator is destroyed.
    QObject::connect(&themes, &Themes::changed, navigator, [&notified] { ++notified; });
    themes.setTheme("blue", true);
    EXPECT_EQ(themes.theme(), "light");
    EXPECT_EQ(notified, 0);
    themes.setTheme("light", true);
    EXPECT_EQ(notified, 1) << "notifies even when the choice did not change";
}

TEST_F(ThemesTest, ChoiceAndPlatformDecideTheLook)
{
    struct Case {
        QString choice;
        bool platformDark;
        bool darkTheme;
        QRgb invert;
    };
    const std::vector<Case> cases{
        {"light", true, false, 0xFF202020}, {"dark", false, true, 0xFFF0F0F0},
        {"system", true, true, 0xFFF0F0F0}, {"system", false, false, 0xFF202020},
        {"", true, false, 0xFFF0F0F0},  // the start value: light theme, but the contrast follows the platform
        {"", false, false, 0xFF202020},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.choice + (c.platformDark ? " on dark" : " on light")).toStdString());
        // Each row begins from the start value, an empty choice, so no row depends on the one
        // before.
        themes.resetForTest();
        themes.setSystemColorScheme(new FakeColorScheme(c.platformDark));
        themes.setTheme(c.choice, false);
        EXPECT_EQ(themes.isDark(), c.darkTheme);
        EXPECT_EQ(themes.getThemeInvertBgColor().rgba(), c.invert);
    }
}

TEST_F(ThemesTest, ThemesKeepTheirFixedColours)
{
    const ThemeData& light = ThemeDataLight::theme();
    const ThemeData& dark = ThemeDataDark::theme();
    EXPECT_EQ(light.surface.rgba(), 0xFFF0F0F0);
    EXPECT_EQ(light.surfaceContainerLow.rgba(), 0xFFFFFFFF);
    EXPECT_EQ(light.secondaryContainer.rgba(), 0xFFD6D6D6);
    EXPECT_EQ(dark.surface.rgba(), 0xFF202020);
    EXPECT_EQ(dark.surfaceContainerLow.rgba(), 0xFF303030);
    EXPECT_EQ(light.checkMark.rgba(), 0xFF08C70F);
    EXPECT_EQ(&ThemeDataDark::theme(), &dark) << "computed once";
    EXPECT_EQ(light.palette.color(QPalette::Window), light.surface);
    EXPECT_FALSE(light.styleSheet.isEmpty());
}

TEST_F(ThemesTest, SizingFollowsTheTextScale)
{
    struct Case {
        double scale;
        double rows;
        double height;
    };
    // Rows of 0 give 50 at either scale. From one row to three the height grows by 64 at both
    // scales, and doubling the scale adds 39 for one row and for three alike (78 to 117, 142 to
    // 181).
    for (const auto& c : {Case{1, 0, 50}, Case{2, 0, 50}, Case{1, 1, 78}, Case{2, 1, 117}, Case{1, 3, 142},
                          Case{2, 3, 181}, Case{1, 0.5, 31}}) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " rows " << c.rows);
        NumExt::setTextScaleFactor(c.scale);
        EXPECT_DOUBLE_EQ(getWidgetHeight(c.rows), c.height);
    }
    NumExt::setTextScaleFactor(1.5);
    // Lengths take half of the extra text scale: 1.5 gives a factor of 1.25, and 16 * 1.25 = 20.
    EXPECT_DOUBLE_EQ(NumExt::ap(16), 20);
    // 0.8 * 255 = 204, and 0.6 * 255 = 153 on the next line.
    EXPECT_EQ(ColorExtension::opacity80(Qt::red).alpha(), 204);
    EXPECT_EQ(ColorExtension::opacity60(Qt::red).alpha(), 153);
    EXPECT_FALSE(TextStyleExtension::toLight(QColor()).isValid());
}

TEST_F(ThemesTest, TheFontScalingSwitchKeepsTextAndLengthsAtTheirNormalSize)
{
    DesktopSession::setTextScaleForTest(1.5);
    struct Case {
        bool disableFontScaler;
        double length;  // what 16 becomes
        bool fontsAt96Dpi;
    };
    // The scaled case comes again at the end to show that turning the switch off also clears the
    // 96 dpi attribute and brings the length back to 20.
    for (const Case& c : {Case{false, 20, false}, Case{true, 16, true}, Case{false, 20, false}}) {
        SCOPED_TRACE(c.disableFontScaler ? "scaling off" : "scaling on");
        NumExt::followSystemTextScale(c.disableFontScaler);
        EXPECT_DOUBLE_EQ(NumExt::ap(16), c.length);
        EXPECT_EQ(QCoreApplication::testAttribute(Qt::AA_Use96Dpi), c.fontsAt96Dpi);
        if (c.fontsAt96Dpi) {
            QLineEdit field;
            QFont font = field.font();
            font.setPointSize(12);
            field.setFont(font);
            EXPECT_EQ(field.logicalDpiY(), 96);
            // A point is 1/72 inch, so 12 * 96 / 72 = 16 pixels.
            EXPECT_EQ(QFontInfo(field.font()).pixelSize(), 16) << "12 points at 96 dots per inch";
        }
    }
}

TEST_F(ThemesTest, SwitchRestylesOpenScreensAndRedrawsThemWhenVisible)
{
    auto* top = pushReference("top");
    auto* field = new QLineEdit(top);
    settle();
    // Counts are taken after the first draws have settled, so later differences come from the
    // switch alone.
    const int topBefore = top->renderCount();
    const int rootBefore = root->renderCount();
    const QColor lightInvert = top->findChild<QLabel*>("countLabel")->palette().color(QPalette::WindowText);

    themes.setTheme("dark", true);
    settle();
    EXPECT_EQ(top->palette().color(QPalette::Window).rgba(), 0xFF202020);
    EXPECT_EQ(top->palette().color(QPalette::Base).rgba(), 0xFF303030);
    EXPECT_EQ(field->palette().color(QPalette::Base), ThemeDataDark::theme().inputFill)
        << "from the style sheet";
    EXPECT_EQ(qobject_cast<QApplication*>(qApp)->styleSheet(), ThemeDataDark::theme().styleSheet);
    EXPECT_EQ(top->renderCount(), topBefore + 1);
    EXPECT_NE(top->findChild<QLabel*>("countLabel")->palette().color(QPalette::WindowText), lightInvert);
    EXPECT_EQ(root->renderCount(), rootBefore) << "the covered screen waits";

    // Uncovering the root makes up for the redraw it skipped: one render, now with the dark
    // theme's contrast colour.
    navigator->pop();
    settle();
    EXPECT_EQ(root->renderCount(), rootBefore + 1);
    EXPECT_EQ(root->findChild<QLabel*>("countLabel")->palette().color(QPalette::WindowText).rgba(),
              0xFFF0F0F0);
}

TEST_F(ThemesTest, SystemSchemeChangeRestylesOnlyWhileTheChoiceIsSystem)
{
    auto* desktop = new FakeColorScheme(false);
    themes.setSystemColorScheme(desktop);
    int notified = 0;
    QObject::connect(&themes, &Themes::changed, navigator, [&notified] { ++notified; });
    themes.setTheme("system", true);
    settle();
    // Choosing "system" has notified already; from zero, the count holds only what the desktop
    // causes.
    notified = 0;
    const int before = root->renderCount();
    ASSERT_FALSE(themes.isDark());

    desktop->set(true);
    settle();
    EXPECT_TRUE(themes.isDark());
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(qobject_cast<QApplication*>(qApp)->styleSheet(), ThemeDataDark::theme().styleSheet);
    EXPECT_EQ(root->renderCount(), before + 1);

    desktop->set(true);          // told again, nothing new
    desktop->set(std::nullopt);  // no preference any more: light
    settle();
    // Three calls to `set` so far, two notifications: the repeated true was dropped.
    EXPECT_EQ(notified, 2);
    EXPECT_FALSE(themes.isDark());

    themes.setTheme("light", true);
    notified = 0;
    // A real change from no preference to dark, so silence here comes from the fixed choice and
    // not from an unchanged value.
    desktop->set(true);
    settle();
    EXPECT_EQ(notified, 0) << "a fixed choice ignores the desktop";
    EXPECT_FALSE(themes.isDark());
}

TEST_F(ThemesTest, ASwitchFadesTheOldLookOutOverTheNewOneAndLetsInputThrough)
{
    auto* top = pushReference("top");
    auto* button = new QPushButton(QStringLiteral("tap"), top);
    button->setGeometry(10, 10, 80, 30);
    // A child added to a parent that is already visible stays hidden until it is shown.
    button->show();
    int taps = 0;
    QObject::connect(button, &QPushButton::clicked, [&taps] { ++taps; });
    settle();
    QWidget* window = navigator->window();
    // One pixel near the bottom right corner stands for the background; the same spot is compared
    // in the cover's picture below.
    const QColor lightBackground =
        window->grab().toImage().pixelColor(window->width() - 2, window->height() - 2);

    themes.setTheme("dark", true);
    settle();
    const QList<QLabel*> covers = window->findChildren<QLabel*>("themeFade");
    ASSERT_EQ(covers.size(), 1);
    QLabel* cover = covers.first();
    EXPECT_EQ(cover->geometry(), window->rect());
    EXPECT_EQ(cover->pixmap().toImage().pixelColor(window->width() - 2, window->height() - 2),
              lightBackground)
        << "the cover shows the look being left";
    test::click(button);
    EXPECT_EQ(taps, 1) << "the fading cover takes no input";

    // A second switch while the first fades starts from the settled look, with one cover.
    themes.setTheme("light", true);
    settle();
    // The cover of the first switch has to be gone by now, or two would be found.
    EXPECT_EQ(window->findChildren<QLabel*>("themeFade").size(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return window->findChildren<QLabel*>("themeFade").isEmpty(); }))
        << "the cover goes when its fade ends";
}
