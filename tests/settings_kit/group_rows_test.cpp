// Each row kind driven the way a user drives it, on an option page in a shown window.
#include <QApplication>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "group_kit_fixture.h"
#include "support/announcement_recorder.h"
#include "ui/dropdown_button_ex.h"
#include "ui/text_field_ex.h"
#include "ui/themes.h"

using namespace std::chrono_literals;
using Duration = GroupItemTimerIntervalPickerOptions::Duration;

namespace {

// What a page edits: the stand-in for a settings section.
struct Values {
    QString name = QStringLiteral("My profile");
    QString port = QStringLiteral("1080");
    bool enabled = false;
    // The row shows this as "1 h", because the text keeps only the largest whole unit.
    std::optional<Duration> interval = Duration(90min);
    QString mode = QStringLiteral("rule");
    int textTaps = 0;
    int pushTaps = 0;
    int longPresses = 0;
    // The name, switch, interval and choice callbacks append here as they run, so one comparison
    // checks both their order and their arguments. Taps and long presses have counters instead,
    // and Port just stores its text.
    QStringList calls;
};

using test::sheetAtRest;
using test::sheetOverlay;

// Looks for the label a choice shows ("Global"), not for its key ("global"), and only inside the
// sheet's overlay. Null means that no sheet is open or that no tile has exactly this text.
QPushButton* tile(Navigator* navigator, const QString& text)
{
    QWidget* overlay = sheetOverlay(navigator);
    if (!overlay)
        return nullptr;
    for (auto* button : overlay->findChildren<QPushButton*>(QStringLiteral("choiceTile")))
        if (button->text() == text)
            return button;
    return nullptr;
}

}  // namespace

class GroupRowsTest : public GroupKitTest {
protected:
    // One page with a row of every kind over `values`.
    GroupScreen* openValuesPage()
    {
        // The provider calls groups() each time the page asks, so rows are built from the current
        // `values`. A callback that stores a new value therefore shows its effect once the page
        // has asked again.
        return openPage(kit::now([this] { return groups(); }));
    }

    QList<GroupItem> groups()
    {
        // The callbacks write through this pointer into the fixture's own `values`, which the next
        // groups() call reads; a captured copy would lose the change.
        Values* v = &values;
        auto field = GroupItemShapes::textField("Name", v->name, [v](QString text) {
            v->name = text;
            v->calls << "changed:" + text;
        });
        field.textFieldOptions->onSubmitted =
            GroupCallbacks::now<QString>([v](QString text) { v->calls << "submitted:" + text; });
        auto port = GroupItemShapes::numberField("Port", v->port, [v](QString text) { v->port = text; });
        port.textFieldOptions->tips = "The local port";
        auto interval = std::make_shared<GroupItemTimerIntervalPickerOptions>();
        interval->name = "Update interval";
        interval->duration = v->interval;
        // The interval test picks both the minutes entry and the "Disable" entry, so both have to
        // be on offer.
        interval->flags.showMinutes = interval->flags.showHours = interval->flags.showDisable = true;
        interval->onPicker = GroupCallbacks::now<bool, std::optional<Duration>>(
            [v](bool cancelled, std::optional<Duration> d) {
                // The count is in microseconds, so 45 minutes are logged as
                // "interval:picked:2700000000". An absent duration is logged as "none", which
                // keeps a disabled interval apart from a zero one.
                v->calls << QStringLiteral("interval:%1:%2")
                                .arg(cancelled ? "cancelled" : "picked")
                                .arg(d ? QString::number(d->count()) : "none");
                // Stored without looking at `cancelled`: a cancel brings the unchanged duration
                // along, so the assignment then changes nothing.
                v->interval = d;
            });
        auto pushRow =
            GroupItemShapes::push("Profiles", "3 items", GroupCallbacks::now([v] { ++v->pushTaps; }));
        pushRow.pushOptions->onLongPress = GroupCallbacks::now([v] { ++v->longPresses; });
        return {
            GroupItem{.name = "General",
                      .options = {GroupItemShapes::text("Version", "1.2.3",
                                                        GroupCallbacks::now([v] { ++v->textTaps; })),
                                  field, port,
                                  GroupItemShapes::toggle("Enabled", v->enabled,
                                                          GroupCallbacks::now<bool>([v](bool on) {
                                                              v->enabled = on;
                                                              // The bool is formatted as a number, hence
                                                              // "switch:1" and "switch:0" in the expectations.
                                                              v->calls << QStringLiteral("switch:%1").arg(on);
                                                          }))}},
            GroupItem{.name = "More",
                      .options = {pushRow,
                                  {.timerIntervalPickerOptions = interval},
                                  GroupItemShapes::choice(
                                      "Mode", {{"rule", "Rule"}, {"global", "Global"}, {"direct", "Direct"}},
                                      v->mode, GroupCallbacks::now<QString>([v](QString key) {
                                          v->mode = key;
                                          v->calls << "choice:" + key;
                                      }))}},
        };
    }

    QString valueOf(const QString& label) const
    {
        // The eliding label is tried first because its fullText() holds the whole value, while its
        // text() may contain line breaks or an ellipsis. Rows that use a plain label come second.
        // The marker for a missing label differs from an empty value, so a failure shows which of
        // the two it was.
        auto* value = inRow<GroupItemLabel>(label, "value");
        if (value)
            return value->fullText();
        auto* plain = inRow<QLabel>(label, "value");
        return plain ? plain->text() : QStringLiteral("<missing>");
    }

    Values values;
};

TEST_F(GroupRowsTest, TextAndPushRowsRunTheirActionsOnTapAndRedraw)
{
    ASSERT_NE(openValuesPage(), nullptr);
    EXPECT_EQ(topName(), "GroupScreen:test");
    EXPECT_EQ(valueOf("Version"), "1.2.3");
    EXPECT_EQ(valueOf("Profiles"), "3 items");
    // Opening the page has already called the provider, so the checks below compare against this
    // count instead of a fixed number.
    const int calls = page->providerCalls();

    clickRow("Version");
    settle();
    EXPECT_EQ(values.textTaps, 1);
    EXPECT_EQ(page->providerCalls(), calls + 1) << "a text row's action redraws the page";

    clickRow("Profiles");
    settle();
    EXPECT_EQ(values.pushTaps, 1);
    EXPECT_EQ(page->providerCalls(), calls + 2);

    // A long press runs the long-press action and not the tap.
    auto* pushRow = row("Profiles");
    test::Pointer pointer(navigator->window());
    pointer.press(pushRow->mapToGlobal(QPoint(10, 20)));
    // The pointer stays down until the long press has fired. The release after it must not count
    // as a tap as well, which is why pushTaps is still 1 below.
    EXPECT_TRUE(test::waitUntil([&] { return values.longPresses == 1; }));
    pointer.release();
    settle();
    EXPECT_EQ(values.pushTaps, 1);
    EXPECT_EQ(page->providerCalls(), calls + 2) << "a long press does not redraw the page by itself";

    // Keyboard users reach the same action.
    pushRow->setFocus();
    test::pressKey(pushRow, Qt::Key_Return);
    settle();
    EXPECT_EQ(values.pushTaps, 2);
}

TEST_F(GroupRowsTest, LongValuesKeepTheirStartAndEndInAnEllipsisWithinTheRow)
{
    struct Case {
        const char* name;
        QString value;
    };
    const Case cases[] = {
        {"agent list",
         "mihomo/...;ClashMeta;clash-verge;FLClash;v2rayN/...;ZelvinAgentWithoutSpaces0123456789"},
        {"address", "2001:0db8:85a3:0000:0000:8a2e:0370:7334:65535,2001:0db8:85a3:0000:0000:8a2e:0370:7335"},
        {"path", "/home/someone/.local/share/zelvin/profiles/cache/downloads/subscription-0123456789.yaml"},
        {"tag", "HongKong-IPLC-Premium-Node-01-x2.0-HighSpeed-Netflix-Disney-HBO-Unlocked-0123456789"},
        {"short", "3 items"},
    };
    // The provider captures `cases` by reference and may run again on a redraw, so the table has
    // to live as long as the page is in use.
    openPage(kit::now([&] {
        QList<GroupItemOptions> rows;
        for (const Case& c : cases) {
            auto push = GroupItemShapes::push(c.name, c.value, GroupCallbacks::now([] {}));
            push.pushOptions->textWidthPercent = 0.5;
            rows << push;
        }
        return QList<GroupItem>{GroupItem{.options = rows}};
    }));
    settle();
    // The desktop's usual text size as well as the small one the tests start with: at the larger one
    // three lines no longer fit a row.
    for (const int points : {0, 12}) {
        // Zero stands for keeping the page's own font. The second round changes the font on the
        // page that is already open, so it also checks that the labels lay out their text anew.
        SCOPED_TRACE(points ? "12 pt" : "default font");
        if (points) {
            QFont font = page->font();
            font.setPointSize(points);
            page->setFont(font);
            settle();
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto* value = inRow<GroupItemLabel>(c.name, "value");
            ASSERT_NE(value, nullptr);
            const QFontMetrics metrics = value->fontMetrics();
            // The label stores its wrapped text with line feeds, so splitting there gives the
            // lines as drawn; each has to fit the width, and all together the height.
            const QStringList lines = value->text().split('\n');
            EXPECT_LE(lines.size() * metrics.lineSpacing(), value->contentsRect().height());
            for (const QString& line : lines)
                EXPECT_LE(metrics.horizontalAdvance(line), value->contentsRect().width())
                    << line.toStdString();
            EXPECT_TRUE(c.value.startsWith(lines.first()))
                << "the start is shown: " << lines.first().toStdString();
            // An empty tooltip is the sign that nothing was cut, so the lines joined together have
            // to give the value back. Spaces are removed on both sides, since a break between
            // words may drop the space it stands at.
            if (value->toolTip().isEmpty()) {
                EXPECT_EQ(lines.join(QString()).remove(' '), QString(c.value).remove(' '))
                    << "nothing is lost";
            } else {
                EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
                EXPECT_EQ(value->toolTip(), c.value) << "the whole value is one hover away";
            }
        }
    }
    EXPECT_EQ(valueOf("short"), "3 items");
    // valueOf() compares the full text, so this second look at text() is what proves that a short
    // value is neither wrapped nor cut.
    EXPECT_EQ(inRow<GroupItemLabel>("short", "value")->text(), "3 items");
}

// A value without spaces breaks only where a reader expects it (after "/", ".", "-", ",", ";" or ":",
// or between words); where no such place fits, it ends in an ellipsis rather than a piece of a word.
TEST_F(GroupRowsTest, AValueWithoutSpacesBreaksAtItsJointsAndNeverInsideAWord)
{
    const QString joints = QStringLiteral("/.-,;:");
    const struct {
        const char* title;
        const char* value;
    } rows[] = {
        {"Speed test", "https://speed.cloudflare.com/__down?bytes=25000000"},
        {"Probe links", "https://cp.cloudflare.com/generate_204,http://www.gstatic.com/generate_204"},
        {"User agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36"},
        {"Knotenpunkt", "Hochgeschwindigkeitsverbindungsknotenpunktverwaltung"},
        {"Address", "2001:0db8:85a3:0000:0000:8a2e:0370:7334"},
    };
    openPage(kit::now([&] {
        QList<GroupItemOptions> options;
        for (const auto& row : rows) {
            auto push = GroupItemShapes::push(row.title, row.value, GroupCallbacks::now([] {}));
            // A narrow share for the value forces it to wrap or to be cut, which the test needs in
            // order to see any breaks at all.
            push.pushOptions->textWidthPercent = 0.35;
            options << push;
        }
        return QList<GroupItem>{GroupItem{.options = options}};
    }));
    settle();
    for (const auto& row : rows) {
        const QString value = QString::fromUtf8(row.value);
        SCOPED_TRACE(value.toStdString());
        auto* label = inRow<GroupItemLabel>(row.title, "value");
        ASSERT_NE(label, nullptr);
        const QStringList lines = label->text().split('\n');
        const bool cut = !label->toolTip().isEmpty();
        // A value that fits on one line would pass the walk below without a single break being
        // checked.
        ASSERT_TRUE(cut || lines.size() > 1) << "the column must be too narrow for the value";
        // The lines keep clear of the separators above and below the row.
        const QFontMetrics metrics = label->fontMetrics();
        // The last line needs only its own height, and each line before it a full line spacing:
        // three lines take two spacings and one height. The check below adds 3 pixels of clearance
        // above and 3 below.
        const int block = int(lines.size() - 1) * metrics.lineSpacing() + metrics.height();
        auto* rowWidget = label->parentWidget();
        EXPECT_LE(block + 2 * 3, rowWidget->height())
            << lines.size() << " lines in a row of " << rowWidget->height();
        // The title is whole or cut with an ellipsis.
        auto* title = inRow<GroupItemLabel>(row.title, "label");
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(title->text() == row.title || title->text().endsWith(QChar(0x2026)))
            << title->text().toStdString();
        // Walk the value line by line: every break but an ellipsis' stands at a joint or a space.
        qsizetype at = 0;
        for (int i = 0; i < lines.size(); ++i) {
            QString line = lines[i];
            const bool elided = cut && i == lines.size() - 1;
            if (elided) {
                ASSERT_TRUE(line.endsWith(QChar(0x2026))) << line.toStdString();
                // The ellipsis is one character that is not part of the value; without it, what
                // remains has to be a plain piece of the value.
                line.chop(1);
            }
            // Spaces swallowed by a break are missing from the lines, so they are stepped over
            // before the comparison.
            while (at < value.size() && value[at] == ' ')
                ++at;
            ASSERT_EQ(value.mid(at, line.size()), line) << "line " << i;
            at += line.size();
            // An ellipsis may stand anywhere, even after part of a long word, and the end of the
            // value is no break, so neither goes through the joint check.
            if (elided || at >= value.size())
                break;
            // A space counts on either side of the break, because it may have been dropped from
            // the lines or kept at the end of the line above.
            EXPECT_TRUE(joints.contains(value[at - 1]) || value[at] == ' ' || value[at - 1] == ' ')
                << "broken inside a word after: " << line.toStdString();
        }
    }
    harness.grabBoth(QStringLiteral("group_rows_values_without_spaces"));
}

TEST_F(GroupRowsTest, RowsWithoutCallbacksDoNotReact)
{
    openPage(kit::now([&] {
        return QList<GroupItem>{GroupItem{
            .options = {GroupItemShapes::text("Plain", "value"), GroupItemShapes::push("Nowhere", "x"),
                        GroupItemShapes::toggle("Locked", true, {}),
                        GroupItemShapes::choice("Fixed", {{"a", "A"}}, "a", {})}}};
    }));
    const int calls = page->providerCalls();
    for (const char* label : {"Plain", "Nowhere", "Fixed"}) {
        SCOPED_TRACE(label);
        clickRow(label);
        settle();
        // The two routes are the root and the option page; a dialog or a sheet would be a third.
        EXPECT_EQ(navigator->routeCount(), 2) << "no dialog or sheet opens";
    }
    auto* locked = inRow<GroupSwitchButton>("Locked", "switch");
    ASSERT_NE(locked, nullptr);
    EXPECT_FALSE(locked->isEnabled());
    // Without a callback the switch is disabled but still shows the value it was given.
    EXPECT_TRUE(locked->isOn());
    test::click(locked);
    settle();
    EXPECT_EQ(page->providerCalls(), calls);
}

TEST_F(GroupRowsTest, TypingReportsEveryChangeWithoutRedrawing)
{
    openValuesPage();
    auto* field = inRow<TextFieldEx>("Name", "field");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "My profile");
    EXPECT_EQ(field->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    const int calls = page->providerCalls();

    field->setFocus();
    QApplication::setActiveWindow(navigator);
    // In an inactive window a widget only notes that it should get the focus. hasFocus() turns
    // true once the window is active, which may take a few events, hence the wait.
    ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
    // With everything selected, the first key replaces the old text. That is why the first report
    // is "changed:H" and not the profile name with an H at its end.
    field->selectAll();
    test::typeText(field, "Home");
    test::pressKey(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(values.name, "Home");
    EXPECT_EQ(values.calls,
              (QStringList{"changed:H", "changed:Ho", "changed:Hom", "changed:Home", "submitted:Home"}));
    EXPECT_EQ(page->providerCalls(), calls) << "typing does not ask the provider again";

    // A rebuild for another reason (a tap on another row: the page asks its provider again) keeps the
    // field and what is being typed in it; the tap itself takes the focus, as under a user's hand.
    clickRow("Version");
    settle();
    EXPECT_EQ(page->providerCalls(), calls + 1);
    // The pointers are compared on purpose: the same widget has to survive the rebuild, since a
    // new field with the same text would lose the cursor and the focus.
    EXPECT_EQ(inRow<TextFieldEx>("Name", "field"), field);
    EXPECT_EQ(field->text(), "Home");
    // A redraw while the user types in the field (a change of look) leaves the focus in it.
    field->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
    Themes::instance().setTheme(QStringLiteral("dark"), true);
    settle();
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(inRow<TextFieldEx>("Name", "field"), field);
    // The theme belongs to a shared instance that outlives this test, so light is set again for
    // the tests that follow.
    Themes::instance().setTheme(QStringLiteral("light"), true);
}

TEST_F(GroupRowsTest, NumberFieldLetsOnlyDigitsThrough)
{
    openValuesPage();
    auto* field = inRow<TextFieldEx>("Port", "field");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->selectAll();
    // Each key is filtered on its own: the letter, the minus and the dot are dropped while the
    // digits around them stay, which leaves 2080. Without the selection above, the digits would be
    // added to the old 1080.
    test::typeText(field, "20a8-0.");
    EXPECT_EQ(field->text(), "2080");
    EXPECT_EQ(values.port, "2080");
    EXPECT_TRUE(field->inputMethodHints() & Qt::ImhDigitsOnly);
}

TEST_F(GroupRowsTest, InfoIconShowsTheTipsInAnAlert)
{
    openValuesPage();
    auto* tips = inRow<QToolButton>("Port", "tipsButton");
    ASSERT_NE(tips, nullptr);
    EXPECT_TRUE(tips->isVisible());
    EXPECT_EQ(tips->toolTip(), "The local port");
    // The button exists on a row without tips too and is merely hidden, so the check asks for
    // visibility and not for null.
    EXPECT_FALSE(inRow<QToolButton>("Name", "tipsButton")->isVisible()) << "no tips, no icon";
    test::click(tips);
    settle();
    EXPECT_EQ(topName(), "showAlertDialog");
    ASSERT_NE(topDialog(), nullptr);
    EXPECT_NE(topDialog()->findChild<QLabel*>(QString(), Qt::FindChildrenRecursively), nullptr);
    bool found = false;
    for (auto* label : topDialog()->findChildren<QLabel*>())
        found = found || label->text().contains("The local port");
    EXPECT_TRUE(found);
    // The copy button belongs to the alert for a failed action, as the last test shows; plain tips
    // come without it.
    EXPECT_EQ(topDialog()->findChild<QPushButton*>("copyButton"), nullptr) << "no extra buttons";
}

TEST_F(GroupRowsTest, SwitchShowsOnlyWhatTheCallbackStored)
{
    test::AnnouncementRecorder announced;
    openValuesPage();
    auto* sw = inRow<GroupSwitchButton>("Enabled", "switch");
    ASSERT_NE(sw, nullptr);
    EXPECT_FALSE(sw->isOn());
    EXPECT_TRUE(sw->isEnabled());

    test::click(sw);
    // This has to stand before settle(): the click is done, but the page has not yet drawn the
    // provider's new answer.
    EXPECT_FALSE(sw->isOn()) << "the switch waits for the page to draw the stored value";
    settle();
    EXPECT_TRUE(values.enabled);
    // The switch is looked up again after each redraw, so the check does not depend on the old
    // widget being kept.
    EXPECT_TRUE(inRow<GroupSwitchButton>("Enabled", "switch")->isOn());
    test::click(inRow<GroupSwitchButton>("Enabled", "switch"));
    settle();
    EXPECT_FALSE(values.enabled);
    EXPECT_EQ(values.calls, (QStringList{"switch:1", "switch:0"}));
    EXPECT_EQ(announced.texts(), (QStringList{"Enabled Enable", "Enabled Disable"}));
}

// The knob stands at the line's start when off and at its end when on, mirrored on a right-to-left page.
TEST_F(GroupRowsTest, SwitchKnobFollowsThePagesDirection)
{
    openValuesPage();
    auto* sw = inRow<GroupSwitchButton>("Enabled", "switch");
    ASSERT_NE(sw, nullptr);
    // Which half holds more of the knob's colour: the track's rim is the same on both sides.
    const auto knobAtRight = [sw](const QColor& knob) {
        const QImage image = sw->grab().toImage();
        int left = 0, right = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Sums the differences of the three channels. For a white knob, a pixel of 250,
                // 250, 250 is 15 away and counts, while one of 240, 240, 240 is 45 away and does
                // not.
                const int distance = std::abs(c.red() - knob.red()) + std::abs(c.green() - knob.green()) +
                                     std::abs(c.blue() - knob.blue());
                if (distance < 30)
                    (x < image.width() / 2 ? left : right)++;
            }
        // Equal counts, such as 0 and 0 when the colour is not found at all, would say nothing
        // about the side, so they fail here and are not read as "left".
        EXPECT_NE(left, right);
        return right > left;
    };
    const QColor offKnob = PageContext::of(sw).theme().onSurfaceVariant;
    for (const bool on : {false, true}) {
        // The page starts with the switch off, so the first round needs no click and the second
        // flips it once.
        if (sw->isOn() != on) {
            test::click(sw);
            settle();
            sw = inRow<GroupSwitchButton>("Enabled", "switch");
        }
        ASSERT_EQ(sw->isOn(), on);
        const QColor knob = on ? QColor(Qt::white) : offKnob;
        // The direction is set on the switch alone, which mirrors the knob without laying out the
        // page again. The state stays the same, so the expected side is `on` from left to right
        // and its opposite from right to left.
        sw->setLayoutDirection(Qt::LeftToRight);
        EXPECT_EQ(knobAtRight(knob), on) << "left to right, on: " << on;
        sw->setLayoutDirection(Qt::RightToLeft);
        EXPECT_EQ(knobAtRight(knob), !on) << "right to left, on: " << on;
        sw->unsetLayoutDirection();
    }
}

TEST_F(GroupRowsTest, SwitchWhoseCallbackStoresNothingStaysPut)
{
    int flips = 0;
    openPage(kit::now([&] {
        return QList<GroupItem>{
            GroupItem{.options = {GroupItemShapes::toggle(
                          "Stubborn", std::nullopt, GroupCallbacks::now<bool>([&](bool) { ++flips; }))}}};
    }));
    auto* sw = inRow<GroupSwitchButton>("Stubborn", "switch");
    ASSERT_NE(sw, nullptr);
    EXPECT_FALSE(sw->isOn()) << "absent counts as off";
    test::click(sw);
    settle();
    EXPECT_EQ(flips, 1);
    // The callback ran, but the provider again builds the row with no value, so the redraw shows
    // it as off.
    EXPECT_FALSE(inRow<GroupSwitchButton>("Stubborn", "switch")->isOn());
}

TEST_F(GroupRowsTest, IntervalPickedCancelledOrDisabled)
{
    openValuesPage();
    EXPECT_EQ(valueOf("Update interval"), "1 h");

    clickRow("Update interval");
    settle();
    ASSERT_EQ(topName(), "showTimeIntervalPickerDialog");
    auto* number = inTop<QLineEdit>("numberField");
    ASSERT_NE(number, nullptr);
    number->selectAll();
    test::typeText(number, "45");
    auto* units = inTop<DropdownButtonEx>("unitDropdown");
    ASSERT_NE(units, nullptr);
    const int minutes = units->findText("m(Minutes)");
    ASSERT_GE(minutes, 0);
    units->setCurrentIndex(minutes);
    // As with any QComboBox, setting the index from code does not send activated(), which stands
    // for a user's choice, so the test sends it itself.
    Q_EMIT units->activated(minutes);
    inTop<QPushButton>("okButton")->click();
    settle();
    EXPECT_EQ(values.interval, Duration(45min));
    EXPECT_EQ(valueOf("Update interval"), "45 m");

    clickRow("Update interval");
    settle();
    inTop<QPushButton>("cancelButton")->click();
    settle();
    EXPECT_EQ(values.calls.last(), QStringLiteral("interval:cancelled:%1").arg(Duration(45min).count()))
        << "cancel still reports, with the unchanged duration";
    EXPECT_EQ(valueOf("Update interval"), "45 m");

    clickRow("Update interval");
    settle();
    // Fetched again because the earlier pointer belongs to a dialog that has closed.
    units = inTop<DropdownButtonEx>("unitDropdown");
    const int disable = units->findText("Disable");
    ASSERT_GE(disable, 0);
    units->setCurrentIndex(disable);
    Q_EMIT units->activated(disable);
    inTop<QPushButton>("okButton")->click();
    settle();
    // Picking "Disable" arrives as a pick without a duration, whereas a cancel arrives with the
    // flag set and the old duration.
    EXPECT_EQ(values.calls.last(), "interval:picked:none");
    EXPECT_FALSE(values.interval.has_value());
    EXPECT_EQ(valueOf("Update interval"), "Disable");
}

TEST_F(GroupRowsTest, ChoicePickedInTheSheet)
{
    openValuesPage();
    EXPECT_EQ(valueOf("Mode"), "Rule");
    clickRow("Mode");
    settle();
    // The tiles are looked up and clicked only after the sheet has come to rest.
    ASSERT_TRUE(test::waitUntil([&] { return sheetAtRest(navigator); }));
    auto* rule = tile(navigator, "Rule");
    auto* global = tile(navigator, "Global");
    ASSERT_NE(rule, nullptr);
    ASSERT_NE(global, nullptr);
    const QColor chosen = Themes::instance().themeData().selected;
    EXPECT_EQ(rule->palette().color(QPalette::ButtonText), chosen) << "the current choice is marked";
    EXPECT_NE(global->palette().color(QPalette::ButtonText), chosen);
    test::click(global);
    settle();
    EXPECT_EQ(sheetOverlay(navigator), nullptr) << "a pick closes the sheet";
    // The callback receives the key "global", while the row below shows its label "Global".
    EXPECT_EQ(values.mode, "global");
    EXPECT_EQ(values.calls, QStringList{"choice:global"});
    EXPECT_EQ(valueOf("Mode"), "Global");

    // Dismissing the sheet picks nothing.
    clickRow("Mode");
    settle();
    ASSERT_TRUE(test::waitUntil([&] { return sheetAtRest(navigator); }));
    navigator->back();
    settle();
    // Still one entry: unlike the interval dialog, which reports a cancel, a dismissed sheet does
    // not run the callback.
    EXPECT_EQ(values.calls, QStringList{"choice:global"});
}

TEST_F(GroupRowsTest, ChoiceFromPlainStrings)
{
    // One options object serves every provider call, so the pick the row writes into `selected` is
    // still there at the next draw. groups() builds new options each time and therefore needs its
    // callback to store the choice.
    auto options = std::make_shared<GroupItemStringPickerOptions>();
    options->name = "Level";
    options->strings = QStringList{"debug", "info", "warn"};
    options->selected = "info";
    QString picked;
    options->onPicker = GroupCallbacks::now<QString>([&](QString key) { picked = key; });
    openPage(
        kit::now([&] { return QList<GroupItem>{GroupItem{.options = {{.stringPickerOptions = options}}}}; }));
    EXPECT_EQ(valueOf("Level"), "info");
    clickRow("Level");
    settle();
    ASSERT_TRUE(test::waitUntil([&] { return sheetAtRest(navigator); }));
    ASSERT_NE(tile(navigator, "warn"), nullptr);
    test::click(tile(navigator, "warn"));
    settle();
    EXPECT_EQ(picked, "warn");
    EXPECT_EQ(options->selected, "warn") << "the row stores the pick in its options";
    EXPECT_EQ(valueOf("Level"), "warn");
}

TEST_F(GroupRowsTest, PeriodPickedInTheSheetShowsAtOnce)
{
    const QDateTime start(QDate(2026, 3, 1), QTime(8, 30));
    struct Case {
        const char* what;
        QDateTime end;
        QString shownEnd;
    };
    // An end before the start is shown as the start: 1 February becomes 1 March 08:30, the same
    // moment as the start date.
    for (const auto& c :
         {Case{"ordinary", QDateTime(QDate(2026, 3, 5), QTime(18, 0)), "~ 2026/03/05 18:00"},
          Case{"end before start", QDateTime(QDate(2026, 2, 1), QTime(0, 0)), "~ 2026/03/01 08:30"}}) {
        SCOPED_TRACE(c.what);
        QList<std::pair<QDateTime, QDateTime>> picks;
        auto options = std::make_shared<GroupItemDateTimePeriodPickerOptions>();
        options->name = "Period";
        options->startDate = start;
        options->endDate = c.end;
        options->minimumDate = QDateTime(QDate(2026, 1, 1), QTime(0, 0));
        options->maximumDate = QDateTime(QDate(2026, 12, 31), QTime(23, 59));
        options->onPicker = GroupCallbacks::now<QDateTime, QDateTime>([&](QDateTime s, QDateTime e) {
            picks.append({s, e});
        });
        openPage(kit::now([&] {
            return QList<GroupItem>{GroupItem{.options = {{.dateTimePeriodPickerOptions = options}}}};
        }));
        EXPECT_EQ(inRow<QLabel>("Period", "start")->text(), "2026/03/01 08:30");
        EXPECT_EQ(inRow<QLabel>("Period", "end")->text(), c.shownEnd);
        const int calls = page->providerCalls();

        clickRow("Period");
        settle();
        ASSERT_TRUE(test::waitUntil([&] { return sheetAtRest(navigator); }));
        auto* startEdit = inTop<QDateTimeEdit>("startEdit");
        auto* endEdit = inTop<QDateTimeEdit>("endEdit");
        ASSERT_NE(startEdit, nullptr);
        EXPECT_EQ(startEdit->dateTime(), start);
        EXPECT_EQ(endEdit->dateTime(), std::max(start, c.end)) << "offered as shown";
        // The end cannot be moved before the start.
        endEdit->setDateTime(QDateTime(QDate(2026, 1, 2), QTime(0, 0)));
        // 2 January lies within the page's own range, which begins on 1 January, so it is the
        // chosen start that pulls the end back to 1 March 08:30.
        EXPECT_EQ(endEdit->dateTime(), start);
        endEdit->setDateTime(QDateTime(QDate(2026, 4, 2), QTime(9, 15)));
        inTop<QPushButton>("okButton")->click();
        settle();
        ASSERT_EQ(picks.size(), 1);
        EXPECT_EQ(picks[0].second, QDateTime(QDate(2026, 4, 2), QTime(9, 15)));
        // The row updates its own label here: the options still hold the old end and the provider
        // is not asked again, as the next two checks confirm.
        EXPECT_EQ(inRow<QLabel>("Period", "end")->text(), "~ 2026/04/02 09:15");
        EXPECT_EQ(options->endDate, c.end) << "the options keep the period the page gave";
        EXPECT_EQ(page->providerCalls(), calls) << "a period pick does not redraw the page";

        // Dismissed: nothing happens.
        clickRow("Period");
        settle();
        ASSERT_TRUE(test::waitUntil([&] { return sheetAtRest(navigator); }));
        navigator->back();
        settle();
        EXPECT_EQ(picks.size(), 1);
        // The provider and the picker callback refer to this round's `options` and `picks`, so the
        // page is closed before they go out of scope.
        navigator->close(page);
        settle();
    }
}

TEST_F(GroupRowsTest, FailingRowActionShowsAnAlert)
{
    openPage(kit::now([] {
        return QList<GroupItem>{
            GroupItem{.options = {GroupItemShapes::push("Broken", "", []() -> QCoro::Task<void> {
                          throw std::runtime_error("disk full");
                          // Never reached, but it makes the lambda a coroutine, so the exception
                          // travels in the task to the code that awaits the row's action.
                          co_return;
                      })}}};
    }));
    clickRow("Broken");
    settle();
    ASSERT_EQ(topName(), "showAlertDialog");
    // The message may stand in any label of the alert, so all of them are searched for the
    // exception's text.
    bool found = false;
    for (auto* label : topDialog()->findChildren<QLabel*>())
        found = found || label->text().contains("disk full");
    EXPECT_TRUE(found);
    EXPECT_NE(topDialog()->findChild<QPushButton*>("copyButton"), nullptr);
}
