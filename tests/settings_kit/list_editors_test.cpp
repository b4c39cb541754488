// The list editors: adds stored as typed, duplicates refused without a word, removal of the first
// equal entry, the tapped entry as the answer, a custom add producer, secret entries, and grabs.
#include <QPointer>

#include "editor_kit_fixture.h"
#include "settings_kit/list_add_screen.h"
#include "support/screenshot.h"

namespace {

// Plays a custom add: each call counts itself and hands out the next prepared answer. The shared
// pointers are taken by value, so the coroutine keeps the list and the counter alive. Once the
// answers run out it returns nullopt, the same as a cancelled add.
QCoro::Task<std::optional<QString>> produceFrom(std::shared_ptr<QList<std::optional<QString>>> answers,
                                                std::shared_ptr<int> calls)
{
    ++*calls;
    if (answers->isEmpty())
        co_return std::nullopt;
    co_return answers->takeFirst();
}

}  // namespace

class ListEditorsTest : public EditorKitTest {
protected:
    // Opens the screen and returns at once with an outcome that is filled in when the screen
    // closes. The list passed first always replaces options.list, which is why callers leave that
    // field empty, and an empty title gets a default.
    std::shared_ptr<PushOutcome> openAdd(std::shared_ptr<QStringList> list,
                                         ListAddScreen::Options options = {})
    {
        options.list = std::move(list);
        if (options.title.isEmpty())
            options.title = QStringLiteral("Bypass domains");
        return track(ListAddScreen::open(root->context(), QStringLiteral("bypass"), std::move(options)));
    }
};

// Entries count as equal only when the text matches exactly. " example.com " with blanks and
// "Example.com" with a capital are both added, while typing "example.com" or "old.org" again
// leaves the list as it was.
TEST_F(ListEditorsTest, AddsAreStoredAsTypedAndDuplicatesChangeNothing)
{
    struct Step {
        const char* typed;
        QStringList after;
    };
    // One list, added to step by step as a user would: each step's outcome builds on the one before.
    const Step steps[] = {
        {"example.com", {"old.org", "example.com"}},
        {" example.com ", {"old.org", "example.com", " example.com "}},
        {"example.com", {"old.org", "example.com", " example.com "}},
        {"old.org", {"old.org", "example.com", " example.com "}},
        {"Example.com", {"old.org", "example.com", " example.com ", "Example.com"}},
    };
    auto list = std::make_shared<QStringList>(QStringList{"old.org"});
    auto outcome = openAdd(list, {.title = {},
                                  .list = {},
                                  .invalidSet = {},
                                  .addTitle = {},
                                  .addHint = QStringLiteral("domain"),
                                  .customAdd = {},
                                  .obscureText = false});
    EXPECT_EQ(topName(), "ListAddScreen:bypass");
    for (const auto& step : steps) {
        SCOPED_TRACE(step.typed);
        tapHeaderButton(QStringLiteral("addButton"));
        EXPECT_EQ(dialogTitle(), "Add") << "an empty add title is the word for add";
        EXPECT_EQ(dialogLabel(), "domain");
        answerDialog(QString::fromUtf8(step.typed));
        EXPECT_EQ(topDialog(), nullptr) << "a duplicate shows no message";
        // The test holds the same list the screen edits, so each add must be visible here while
        // the screen is still open. The shown rows are compared separately, to catch a view that
        // lags behind the list.
        EXPECT_EQ(*list, step.after) << "the caller's list itself";
        EXPECT_EQ(shownEntries(), step.after);
    }

    // Blank input keeps the dialog open; cancelling it adds nothing.
    tapHeaderButton(QStringLiteral("addButton"));
    // Blanks around a real entry are kept, as " example.com " shows, but input of blanks alone
    // does not count as an entry.
    answerDialog(QStringLiteral("   "));
    ASSERT_NE(topDialog(), nullptr) << "blank input is refused by the dialog";
    cancelDialog();
    // "old.org" and the three accepted adds. The two duplicates, the blank input and the cancelled
    // dialog add nothing.
    EXPECT_EQ(list->size(), 4);
    EXPECT_FALSE(outcome->done);
}

TEST_F(ListEditorsTest, RemoveTakesTheFirstEqualEntry)
{
    struct Case {
        const char* what;
        QStringList start;
        // Row index from 0, in the list as it stands before the removal.
        int tappedRow;
        QStringList after;
    };
    // Removal goes by value, not by position. Tapping row 2 of a, b, a takes away the a at row 0
    // and leaves b, a; removing by position would leave a, b.
    const Case cases[] = {
        {"the only entry", {"a"}, 0, {}},
        {"the middle one", {"a", "b", "c"}, 1, {"a", "c"}},
        {"second of two equal ones removes the first", {"a", "b", "a"}, 2, {"b", "a"}},
        {"first of two equal ones", {"a", "b", "a"}, 0, {"b", "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto list = std::make_shared<QStringList>(c.start);
        auto outcome = openAdd(list);
        tapRemove(c.tappedRow);
        EXPECT_EQ(*list, c.after);
        EXPECT_EQ(shownEntries(), c.after);
        EXPECT_EQ(topName(), "ListAddScreen:bypass") << "removing does not close the screen";
        // The outcome is set only when the screen closes, so back has to come before it is read.
        // The removal itself needs no confirmation and is already in the list by then.
        back();
        ASSERT_TRUE(outcome->done);
        EXPECT_FALSE(outcome->result.has_value()) << "back answers nothing";
        EXPECT_EQ(*list, c.after) << "changes made stay after back";
    }
}

TEST_F(ListEditorsTest, TappingAnEntryAnswersIt)
{
    auto list = std::make_shared<QStringList>(QStringList{"first", "second"});
    auto outcome = openAdd(list);
    // Tapping an entry, unlike removing one, closes the screen with that entry's text as the
    // result and leaves the list alone.
    tapEntry(1);
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->result.has_value());
    EXPECT_EQ(outcome->result->toString(), "second");
    EXPECT_EQ(*list, (QStringList{"first", "second"}));
}

TEST_F(ListEditorsTest, CustomProducerReplacesTheDialog)
{
    // One answer for each way an add can end: a new entry, a cancelled add, and a duplicate of
    // "server-a".
    auto answers = std::make_shared<QList<std::optional<QString>>>(
        QList<std::optional<QString>>{QStringLiteral("server-b"), std::nullopt, QStringLiteral("server-a")});
    auto calls = std::make_shared<int>(0);
    auto list = std::make_shared<QStringList>(QStringList{"server-a", "gone"});
    // The producer lambda is no coroutine itself: it passes copies of its captures to
    // produceFrom(), so the running task does not depend on the lambda staying alive.
    openAdd(list, {.title = QStringLiteral("Chain"),
                   .list = {},
                   .invalidSet = {QStringLiteral("gone")},
                   .addTitle = {},
                   .addHint = {},
                   .customAdd = [answers, calls](PageContext) { return produceFrom(answers, calls); },
                   .obscureText = false});
    for (int i = 0; i < 3; ++i) {
        tapHeaderButton(QStringLiteral("addButton"));
        EXPECT_EQ(topDialog(), nullptr) << "no text dialog with a producer";
    }
    EXPECT_EQ(*calls, 3);
    EXPECT_EQ(*list, (QStringList{"server-a", "gone", "server-b"}))
        << "cancelled and duplicate answers add nothing";

    // An entry of the invalid set is drawn red, the others are not.
    auto* entries = entryList();
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->entries().rowCount(), 3);
    // By row: "server-a", "gone", "server-b". Only "gone" is in the invalid set, and it stays in
    // the list despite that; the set affects how it is drawn.
    const QList<bool> red{false, true, false};
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(entries->entries().index(row).data(EditorListModel::InvalidRole).toBool(), red[row]) << row;
    harness.grabBoth(QStringLiteral("list_add_invalid"));
}

TEST_F(ListEditorsTest, SecretEntriesShowDotsAndAreTypedHidden)
{
    auto list = std::make_shared<QStringList>(QStringList{"-----BEGIN KEY-----"});
    openAdd(list, {.title = QStringLiteral("Private key"),
                   .list = {},
                   .invalidSet = {},
                   .addTitle = QStringLiteral("Key line"),
                   .addHint = {},
                   .customAdd = {},
                   .obscureText = true});
    auto* entries = entryList();
    ASSERT_NE(entries, nullptr);
    EXPECT_TRUE(entries->entries().index(0).data(EditorListModel::ObscuredRole).toBool());
    // One dot for each character, so "abc" becomes three. The text is hidden, but its length still
    // shows.
    EXPECT_EQ(EditorRowDelegate::obscured(QStringLiteral("abc")), QString(3, QChar(0x2022)));
    EXPECT_FALSE(EditorRowDelegate::obscured(QStringLiteral("abc")).contains(QLatin1Char('a')));

    tapHeaderButton(QStringLiteral("addButton"));
    EXPECT_EQ(dialogTitle(), "Key line");
    // Without an open dialog this gives null, so the test stops at the assertion below instead of
    // calling through a null pointer.
    auto* field = topDialog() ? topDialog()->findChild<QLineEdit*>(QStringLiteral("textField")) : nullptr;
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    // Typed before the screenshots so that they show the dots of a filled field.
    test::typeText(field, QStringLiteral("MIIEvQ"));
    for (const char* theme : {"light", "dark"}) {
        Themes::instance().setTheme(theme, true);
        settle();
        EXPECT_FALSE(
            test::saveScreenshot(topDialog(), QStringLiteral("list_add_secret_dialog_") + theme).isEmpty());
    }
    answerDialog(QStringLiteral("MIIEvQ"));
    // The key line appears once and unmasked: hiding affects only what is shown, not what is
    // stored, and answering with text already in the field does not double it.
    EXPECT_EQ(*list, (QStringList{"-----BEGIN KEY-----", "MIIEvQ"}));
    harness.grabBoth(QStringLiteral("list_add_secret"));
}

TEST_F(ListEditorsTest, EmptyListsAndTheRemoveOnlyEditor)
{
    auto empty = std::make_shared<QStringList>();
    openAdd(empty);
    EXPECT_TRUE(shownEntries().isEmpty());
    EXPECT_NE(inTop<QToolButton>(QStringLiteral("addButton")), nullptr);
    harness.grabBoth(QStringLiteral("list_add_empty"));
    // Closes the first editor, since the next checks look at the screen on top.
    back();

    auto filters = std::make_shared<QStringList>(QStringList{"HK", "US", "JP"});
    auto outcome = track(ListRemoveScreen::open(root->context(), QStringLiteral("Filters"), filters));
    EXPECT_EQ(topName(), "ListRemoveScreen:profiles.proxyFilterRemove");
    EXPECT_EQ(inTop<QToolButton>(QStringLiteral("addButton")), nullptr) << "remove only";
    tapRemove(1);
    EXPECT_EQ(*filters, (QStringList{"HK", "JP"}));
    harness.grabBoth(QStringLiteral("list_remove"));
    // After "US" is gone, row 1 holds "JP". The answer shows that taps follow the shortened list
    // and not the rows as first shown.
    tapEntry(1);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->result.value_or(QVariant()).toString(), "JP");
}

TEST_F(ListEditorsTest, GrabOfAFilledList)
{
    auto list = std::make_shared<QStringList>();
    for (int i = 1; i <= 14; ++i)
        list->append(QStringLiteral("host-%1.example.com").arg(i));
    // Goes in behind host-1 and host-2, near the top, so the grab shows how a text wider than the
    // row is drawn.
    list->insert(2, QStringLiteral("a-very-long-entry-that-does-not-fit-into-the-row.subdomain.example.com"));
    // This index counts the long entry just inserted, so the invalid entry lands between host-3
    // and host-4. The list ends up with 16 entries.
    list->insert(4, QStringLiteral("missing-server"));
    openAdd(list, {.title = QStringLiteral("Bypass domains"),
                   .list = {},
                   .invalidSet = {QStringLiteral("missing-server")},
                   .addTitle = {},
                   .addHint = {},
                   .customAdd = {},
                   .obscureText = false});
    harness.grabBoth(QStringLiteral("list_add"));
}
