/*
 * Checks the data behind option rows without opening a window: how a width share is split, which
 * slot decides a row's kind, how durations and chosen keys become text, and what the shape helpers
 * fill in. The first four tests each walk a table of cases, and SCOPED_TRACE names the case in a
 * failure.
 */
#include <gtest/gtest.h>

#include "settings_kit/group_item.h"
#include "settings_kit/group_item_rows.h"

using namespace std::chrono_literals;
using Duration = GroupItemTimerIntervalPickerOptions::Duration;

TEST(GroupItemTest, WidthSharesAreTruncatedNotRounded)
{
    struct Case {
        double percent;
        int label;
        int value;
    };
    // Each share is cut to whole tenths on its own, so the two need not add up to ten: 0.65 leaves
    // 3.5 for the label and 6.5 for the value, which become 3 and 6, and 0.99 gives 0 and 9.
    for (const auto& c : {Case{0.3, 7, 3}, Case{0.65, 3, 6}, Case{0.5, 5, 5}, Case{0.6, 4, 6},
                          Case{0.7, 3, 7}, Case{0.0, 10, 0}, Case{1.0, 0, 10}, Case{0.99, 0, 9}}) {
        SCOPED_TRACE(c.percent);
        const auto shares = GroupItemShares::of(c.percent);
        EXPECT_EQ(shares.label, c.label);
        EXPECT_EQ(shares.value, c.value);
    }
}

TEST(GroupItemTest, TheFirstSetSlotDecidesTheKind)
{
    using Kind = GroupItemOptions::Kind;
    const auto text =
        std::make_shared<GroupItemTextOptions>(GroupItemTextOptions{.name = "Text", .text = "t"});
    const auto sw = std::make_shared<GroupItemSwitchOptions>(GroupItemSwitchOptions{.name = "Switch"});
    const auto push = std::make_shared<GroupItemPushOptions>("Push");
    const auto choice =
        std::make_shared<GroupItemStringPickerOptions>(GroupItemStringPickerOptions{.name = "Choice"});
    const auto period = std::make_shared<GroupItemDateTimePeriodPickerOptions>();
    period->name = "Period";
    struct Case {
        const char* what;
        GroupItemOptions row;
        Kind kind;
        QString name;
    };
    // Setting two slots in one row pins their precedence. The name has to come from the same slot
    // as the kind, so a row with text and switch set is called "Text". With no slot set, the kind
    // is none and the name is empty.
    const Case cases[] = {
        {"nothing set", {}, Kind::none, ""},
        {"text before switch", {.textOptions = text, .switchOptions = sw}, Kind::text, "Text"},
        {"switch before push", {.switchOptions = sw, .pushOptions = push}, Kind::switchRow, "Switch"},
        {"period before choice",
         {.dateTimePeriodPickerOptions = period, .stringPickerOptions = choice},
         Kind::dateTimePeriodPicker,
         "Period"},
        {"choice alone", {.stringPickerOptions = choice}, Kind::stringPicker, "Choice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.row.kind(), c.kind);
        EXPECT_EQ(c.row.name(), c.name);
    }
}

TEST(GroupItemTest, IntervalTextUsesTheLargestWholeUnit)
{
    struct Case {
        const char* what;
        std::optional<Duration> duration;
        std::array<bool, 5> offered;  // days, hours, minutes, seconds, milliseconds
        QString text;
    };
    const std::array<bool, 5> all{true, true, true, true, true};
    const std::array<bool, 5> minutesAndSeconds{false, false, true, true, false};
    const std::array<bool, 5> none{false, false, false, false, false};
    // A bare number counts microseconds, so 1500 is cut to 1 ms. The remainder is dropped: 90
    // minutes read "1 h" and 36 hours "1 d". What cuts to zero milliseconds, such as 999 or -10,
    // is shown as zero in the first offered unit from days down, hence "0 m" when minutes lead.
    // The offered units matter for zero alone: 48 hours give "2 d" with none offered.
    const Case cases[] = {
        {"absent", std::nullopt, all, "Disable"},
        {"90 minutes", Duration(90min), all, "1 h"},
        {"36 hours", Duration(36h), all, "1 d"},
        {"two days", Duration(48h), none, "2 d"},
        {"1500 microseconds", Duration(1500), all, "1 ms"},
        {"59 seconds", Duration(59s), all, "59 s"},
        {"unit not offered still shown", Duration(3h), minutesAndSeconds, "3 h"},
        {"zero, minutes first offered", Duration(0), minutesAndSeconds, "0 m"},
        {"zero, days offered", Duration(0), all, "0 d"},
        {"below a millisecond", Duration(999), minutesAndSeconds, "0 m"},
        {"zero, nothing offered", Duration(0), none, ""},
        {"negative", Duration(-5s), all, ""},
        {"negative below a millisecond", Duration(-10), minutesAndSeconds, "0 m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GroupItemTimerIntervalPickerOptions options;
        options.duration = c.duration;
        options.flags.showDays = c.offered[0];
        options.flags.showHours = c.offered[1];
        options.flags.showMinutes = c.offered[2];
        options.flags.showSeconds = c.offered[3];
        options.flags.showMilliseconds = c.offered[4];
        EXPECT_EQ(GroupItemTimerIntervalPicker::durationToString(options, "Disable"), c.text);
    }
}

TEST(GroupItemTest, ChoiceShowsTheLabelOfItsKey)
{
    using Tuples = QList<std::pair<QString, QString>>;
    struct Case {
        const char* what;
        std::optional<QStringList> strings;
        std::optional<Tuples> tuples;
        std::optional<QString> selected;
        QString shown;
    };
    // A tuple pairs a key with its label, while a plain string is both at once. With the key "a"
    // given twice, the later label "Second" is shown. A key without a pair is shown as it is, so
    // the row does not go blank.
    const Case cases[] = {
        {"label of the key", std::nullopt, Tuples{{"a", "Alpha"}, {"b", "Beta"}}, "b", "Beta"},
        {"last pair wins on a repeated key", std::nullopt, Tuples{{"a", "First"}, {"a", "Second"}}, "a",
         "Second"},
        {"unknown key shows itself", std::nullopt, Tuples{{"a", "Alpha"}}, "zz", "zz"},
        {"tuples win over strings", QStringList{"b"}, Tuples{{"b", "Beta"}}, "b", "Beta"},
        {"strings show the key", QStringList{"x", "y"}, std::nullopt, "y", "y"},
        {"nothing selected", QStringList{"x"}, std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GroupItemStringPickerOptions options;
        options.strings = c.strings;
        options.tuples = c.tuples;
        options.selected = c.selected;
        EXPECT_EQ(GroupItemStringPicker::shownValue(options), c.shown);
    }
}

TEST(GroupItemTest, RowShapes)
{
    QString stored;
    const auto plain = GroupItemShapes::textField("Name", "value", [&](QString v) { stored = v; });
    ASSERT_TRUE(plain.textFieldOptions);
    EXPECT_EQ(plain.textFieldOptions->text, "value");
    EXPECT_DOUBLE_EQ(plain.textFieldOptions->textWidthPercent, 0.6);
    EXPECT_FALSE(plain.textFieldOptions->obscureText);
    EXPECT_TRUE(plain.textFieldOptions->inputFormatters.isEmpty());
    // Calling the callback directly stands in for typing; it has to forward the text unchanged.
    plain.textFieldOptions->onChanged("typed");
    EXPECT_EQ(stored, "typed");

    const auto number = GroupItemShapes::numberField("Port", "1080", [](QString) {});
    ASSERT_TRUE(number.textFieldOptions);
    EXPECT_EQ(number.textFieldOptions->keyboardType, GroupKeyboardType::number);
    ASSERT_EQ(number.textFieldOptions->inputFormatters.size(), 1);
    const auto& digits = number.textFieldOptions->inputFormatters.first();
    // The empty text has to match, or the user could not clear the field.
    EXPECT_TRUE(digits.match("").hasMatch());
    for (const char* text : {"12a", "-1", "1.5", "٣"}) {
        SCOPED_TRACE(text);
        const auto m = digits.match(QString::fromUtf8(text));
        // A pattern may still match part of a bad text, such as the 12 in "12a", so a match counts
        // as acceptance only if it covers the whole text: here 2 characters of 3. The last text is
        // a digit outside ASCII and must be refused too.
        EXPECT_FALSE(m.hasMatch() && m.capturedLength() == QString::fromUtf8(text).size());
    }

    const auto sub = GroupItemShapes::subPage("More", {});
    ASSERT_TRUE(sub.pushOptions);
    EXPECT_DOUBLE_EQ(sub.pushOptions->textWidthPercent, 0.3);
}
