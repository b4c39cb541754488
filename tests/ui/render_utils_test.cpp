// Cheap renders: the setters write only what changed, a render with nothing new sets nothing on any
// screen, and colours given by role follow a theme switch without a render.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

#include "reference_list_screen.h"
#include "ui/render_utils.h"
#include "ui_fixture.h"

using RenderUtilsTest = UiTest;

// Runs each setter twice with the same value: the first call must report a change, the second must
// report none and leave no trace on any widget under `root`.
TEST_F(RenderUtilsTest, SettersWriteOnlyWhatChanged)
{
    auto* label = new QLabel(root);
    auto* button = new QCheckBox(root);
    button->setCheckable(true);
    auto* field = new QLineEdit(root);
    auto* box = new QWidget(root);
    // A child widget counts as hidden until it is shown, so without this the first write of the
    // "hidden" case would find nothing to change.
    for (QWidget* w : std::initializer_list<QWidget*>{label, button, field, box})
        w->show();
    struct Case {
        const char* name;
        std::function<bool()> write;
    };
    const std::vector<Case> cases{
        {"label text", [&] { return RenderUtils::setText(label, "12 ms"); }},
        {"button text", [&] { return RenderUtils::setText(button, "Reset"); }},
        {"field text", [&] { return RenderUtils::setText(field, "example.com"); }},
        {"placeholder", [&] { return RenderUtils::setPlaceholderText(field, "Search"); }},
        {"tooltip", [&] { return RenderUtils::setToolTip(box, "Help"); }},
        {"hidden", [&] { return RenderUtils::setVisible(box, false); }},
        {"disabled", [&] { return RenderUtils::setEnabled(button, false); }},
        {"checked", [&] { return RenderUtils::setChecked(button, true); }},
        {"style property", [&] { return RenderUtils::setStyleProperty(box, "elevated", true); }},
        {"colour role", [&] { return RenderUtils::setColorRole(label, ColorRole::good); }},
    };
    settle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.write()) << "the first write changes the widget";
        // Lets everything the first write set off pass before the recorder exists, so whatever it
        // reports comes from the second write.
        settle();
        test::WidgetChangeRecorder recorder(root);
        EXPECT_FALSE(c.write());
        settle();
        // Comparing the joined names with an empty string, rather than asking for an empty list,
        // makes a failure print which changes happened.
        EXPECT_EQ(recorder.changes().join(", ").toStdString(), "");
    }
    // The return values alone do not show that the right value arrived, so the end state is read
    // from the widgets.
    EXPECT_EQ(label->text(), "12 ms");
    EXPECT_TRUE(box->isHidden());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(label->palette().color(QPalette::WindowText).rgba(), Themes::checkGreen);
}

TEST_F(RenderUtilsTest, FieldShowsTheStartOfANewTextButSparesTheUsersEdit)
{
    auto* field = new QLineEdit(root);
    field->resize(120, field->sizeHint().height());
    field->show();
    // QLineEdit::setText() leaves the cursor at the end, which scrolls a long text to its tail in
    // a field 120 wide. A cursor at 0 shows that the helper moved it back.
    ASSERT_TRUE(RenderUtils::setText(field, "https://example.com/a/rather/long/path/to/a/profile"));
    EXPECT_EQ(field->cursorPosition(), 0) << "not scrolled to the tail";

    field->setFocus();
    QApplication::setActiveWindow(navigator);
    // hasFocus() is true only once the window is active, and activation may arrive later through
    // the event loop, so the test waits for it.
    ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
    // Stands in for typing. QLineEdit::setText() also clears the field's modified flag, so what
    // marks the field as in use here is its focus, not that flag.
    field->setText("typed by the user");
    field->setCursorPosition(5);
    EXPECT_FALSE(RenderUtils::setText(field, "from the store"));
    EXPECT_EQ(field->text(), "typed by the user");
    EXPECT_EQ(field->cursorPosition(), 5);
}

TEST_F(RenderUtilsTest, RenderWithNothingChangedSetsNoProperty)
{
    // `change` gets the base type and casts it back to the screen its own case opened, so the two
    // functions of a case belong together.
    struct Case {
        const char* name;
        std::function<LasyRenderingState*()> open;
        std::function<void(LasyRenderingState*)> change;
    };
    const std::vector<Case> cases{
        {"reference screen", [this] { return pushReference("page"); },
         [](LasyRenderingState* s) { static_cast<ReferenceScreen*>(s)->tick(); }},
        {"reference list screen",
         [this]() -> LasyRenderingState* {
             navigator->push(ReferenceRoutes::referenceListScreen, 5000);
             return navigator->currentPage();
         },
         [](LasyRenderingState* s) {
             // The search alone would reach only the list. The count label is written by render(),
             // so the change has to go through setState() to be counted as a render.
             s->setState([s] { static_cast<ReferenceListScreen*>(s)->model().setSearch("Node 12"); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LasyRenderingState* screen = c.open();
        settle();
        // Read after the screen has settled, so renders caused by opening it do not count.
        const int before = screen->renderCount();
        {
            // Lives in its own block so that it is gone before the second recorder starts.
            test::WidgetChangeRecorder recorder(screen);
            screen->setState();
            screen->setState();
            settle();
            // Two setState() calls in a row are folded into one render, which must happen even
            // though it then writes nothing new.
            EXPECT_EQ(screen->renderCount(), before + 1);
            EXPECT_EQ(recorder.changes().join(", ").toStdString(), "");
        }
        // The recorder does see a render that changes something.
        test::WidgetChangeRecorder recorder(screen);
        c.change(screen);
        settle();
        // One render for the two empty calls above and one for this change.
        EXPECT_EQ(screen->renderCount(), before + 2);
        EXPECT_FALSE(recorder.changes().isEmpty());
        navigator->pop();
        settle();
    }
}

TEST_F(RenderUtilsTest, ColourRolesFollowAThemeSwitchWithoutARender)
{
    struct Case {
        ColorRole role;
        QRgb light;
        QRgb dark;
    };
    for (const auto& c :
         {Case{ColorRole::invert, 0xFF202020, 0xFFF0F0F0},
          Case{ColorRole::good, Themes::checkGreen, Themes::checkGreen},
          Case{ColorRole::bad, ThemeDataLight::theme().error.rgba(), ThemeDataDark::theme().error.rgba()},
          Case{ColorRole::muted, ThemeDataLight::theme().onSurfaceVariant.rgba(),
               ThemeDataDark::theme().onSurfaceVariant.rgba()}}) {
        SCOPED_TRACE(int(c.role));
        // The case before ends in the dark theme, so the light one is set again each time.
        Themes::instance().setTheme("light", true);
        auto* label = new QLabel("text", root);
        RenderUtils::setColorRole(label, c.role);
        label->show();
        settle();
        EXPECT_EQ(label->palette().color(QPalette::WindowText).rgba(), c.light);
        // Taken after settling, so that just the render caused by the switch is counted below.
        const int renders = root->renderCount();
        Themes::instance().setTheme("dark", true);
        // Read before settle(), with no event loop turn in between: the colour has to arrive
        // through setTheme() itself, not through a render that comes later.
        EXPECT_EQ(label->palette().color(QPalette::WindowText).rgba(), c.dark) << "before any render";
        settle();
        EXPECT_EQ(root->renderCount(), renders + 1);
        // `root` would otherwise keep the label for the rest of the test.
        delete label;
    }
}

// Where a label's ink starts and ends, in its own coordinates.
static std::pair<int, int> inkSpan(QLabel* label)
{
    const QImage image = label->grab().toImage();
    // The corner pixel is taken as the background, so the label must have no ink there. A pixel
    // counts as ink when its lightness, on a scale of 0 to 255, differs by more than 60, which
    // leaves out faint smoothed edges. With no ink at all the result is {width, -1}.
    const QColor paper = image.pixelColor(0, 0);
    int left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (std::abs(image.pixelColor(x, y).lightness() - paper.lightness()) > 60) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return {left, right};
}

// A value in another script than the page's still stands at the line's start or end as the page
// reads, and follows a change of direction.
TEST_F(RenderUtilsTest, LabelsAlignByThePagesDirectionWhateverTheirScript)
{
    const struct {
        const char* text;
        Qt::Alignment alignment;
    } cases[] = {{"1.2.20.2308", Qt::AlignRight},
                 {"Network Connectivity", Qt::AlignLeft},
                 {"\u0627\u0644\u0627\u0633\u0645", Qt::AlignLeft}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto* label = new QLabel(QString::fromUtf8(c.text), root);
        // Fixed at 300 so that 150 is the middle the checks below compare with; each text has to
        // be narrower than half the label.
        label->setFixedWidth(300);
        RenderUtils::alignToLayout(label, c.alignment | Qt::AlignVCenter);
        label->show();
        // The alignment is set once, before the loop, so the second round shows the same label
        // following a change of direction without another call.
        for (const Qt::LayoutDirection direction : {Qt::RightToLeft, Qt::LeftToRight}) {
            label->setLayoutDirection(direction);
            settle();
            const auto [left, right] = inkSpan(label);
            // Left and right mean line start and end, so they swap in a right-to-left page.
            // AlignRight gives true == true in a left-to-right page and ends up at the right; in a
            // right-to-left page it gives true == false and ends up at the left. AlignLeft comes
            // out the other way round.
            const bool atRight = (c.alignment == Qt::AlignRight) == (direction == Qt::LeftToRight);
            // At the right even the first inked column must lie past the middle; at the left even
            // the last one must lie before it.
            if (atRight)
                EXPECT_GT(left, 150) << "right to left: " << (direction == Qt::RightToLeft);
            else
                EXPECT_LT(right, 150) << "right to left: " << (direction == Qt::RightToLeft);
        }
        delete label;
    }
}
