// The language and region pages as the settings open them (a pick closes the page), the region
// search, and a region page whose flags cannot be drawn.
#include <gtest/gtest.h>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSet>

#include "foundation/app_flags.h"
#include "i18n/locale_settings.h"
#include "platform/country_data.h"
#include "screens/settings/language_settings_screen.h"
#include "screens/settings/region_settings_screen.h"
#include "stores/setting_manager.h"
#include "support/screen_harness.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/navigator.h"
#include "ui/row_list.h"

namespace {

// Gives one opaque red 30 by 30 square for any code. With it as the flag source no country's flag
// can fail, so a test can wait for all 249 flags without depending on the fonts installed on the
// machine.
QPixmap preferenceTestFlag(const QString&)
{
    QPixmap flag(30, 30);
    flag.fill(Qt::red);
    return flag;
}

class PreferencePagesTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        navigator = harness.open();
    }
    // Takes down in the reverse of SetUp: the window goes first, while the profile directory it
    // works on is still there. The flag source belongs to the screen class and not to one screen,
    // so it is reset here to keep a test's source from reaching the next test.
    void TearDown() override
    {
        harness.close();
        RegionSettingsScreen::resetForTest();
        TempProfileDir::TearDown();
    }

    // Hands the screen back under its own type, so a test can go on to call members such as
    // pickRow() or list() without a cast.
    template <typename Screen>
    Screen* push(Screen* screen, const QString& name)
    {
        return harness.push(screen, name);
    }

    test::ScreenHarness harness;
    // Borrowed from the harness: set by SetUp and of no use once TearDown has closed it.
    Navigator* navigator = nullptr;
};

TEST_F(PreferencePagesTest, RegionSearchMatchesCodesAndNamesFromTheirStart)
{
    const QList<CountryRecord>& table = CountryData::all();
    ASSERT_EQ(table.size(), 249);
    EXPECT_EQ(table.first().alpha2, QStringLiteral("AD"));
    EXPECT_EQ(table.first().alpha3, QStringLiteral("AND"));
    // search() returns row numbers into the full table, not codes. Turning them into two-letter
    // codes lets whole results be compared as lists, order included.
    const auto codes = [&](const QString& text, const QString& key) {
        QStringList out;
        for (int row : RegionSettingsScreen::search(text, key))
            out << table.at(row).alpha2;
        return out;
    };
    const QStringList de = codes(QStringLiteral("de"), QStringLiteral("en"));
    EXPECT_TRUE(de.contains(QStringLiteral("DE")));
    EXPECT_TRUE(de.contains(QStringLiteral("DK"))) << "Denmark by its name";
    EXPECT_EQ(codes(QStringLiteral("DE"), QStringLiteral("en")), de) << "any case";
    // Every hit needs a reason: the prefix in the two-letter code, the three-letter code or the
    // English name. DK gets in by its name alone, since neither DK nor DNK begins with DE.
    for (int row : RegionSettingsScreen::search(QStringLiteral("de"), QStringLiteral("en"))) {
        const CountryRecord& c = table.at(row);
        EXPECT_TRUE(c.alpha2.startsWith(QStringLiteral("DE")) || c.alpha3.startsWith(QStringLiteral("DE")) ||
                    c.nameFor(QStringLiteral("en")).toUpper().startsWith(QStringLiteral("DE")))
            << c.alpha2.toStdString();
    }
    // The third letter drops Denmark, whose name goes on with N, and leaves the three-letter code
    // of Germany as the one match.
    EXPECT_EQ(codes(QStringLiteral("deu"), QStringLiteral("en")), QStringList{QStringLiteral("DE")});
    // The second argument chooses the language of the names: "deutsch" begins Deutschland under
    // de, but under en the name is Germany and the same text finds nothing.
    EXPECT_EQ(codes(QStringLiteral("deutsch"), QStringLiteral("de")), QStringList{QStringLiteral("DE")})
        << "names in the interface language";
    EXPECT_TRUE(codes(QStringLiteral("deutsch"), QStringLiteral("en")).isEmpty());
    // An empty text is the start of every name, so a cleared search field brings the whole table
    // back.
    EXPECT_EQ(RegionSettingsScreen::search(QString(), QStringLiteral("en")).size(), 249);
    EXPECT_TRUE(codes(QStringLiteral("zz"), QStringLiteral("en")).isEmpty());
}

TEST_F(PreferencePagesTest, FromTheSettingsAPickIsStoredMarkedChangedAndClosesThePage)
{
    RegionSettingsScreen::setFlagSourceForTest(&preferenceTestFlag);
    // XX is no code of the table, so the page opens without a current country. The header then
    // falls back to the first country, while the list has to stay without a selection.
    SettingManager::getConfig().region_code = QStringLiteral("XX");
    auto* region = push(new RegionSettingsScreen(true, true), QStringLiteral("RegionSettingsScreen"));
    ASSERT_TRUE(test::waitUntil([&] { return region->knownFlagCount() == 249; }));
    test::drainPostedEvents();
    EXPECT_NE(region->findChild<QWidget*>("backButton"), nullptr);
    // The settings form of the page has a back button and no forward button. The form of the first
    // run, built further down with false, false and a label, is the other way to open it.
    EXPECT_EQ(region->forwardButton(), nullptr);
    EXPECT_TRUE(region->findChild<QLabel*>("currentRegion")->text().startsWith(QStringLiteral("AD")))
        << "no match shows the table's first country";
    EXPECT_TRUE(region->list()->selectionModel()->selectedIndexes().isEmpty());
    // Planted so that the pick has something to clear: a subnet entered under the old region must
    // not outlive a change of region.
    SettingManager::getConfig().dns.client_subnet = QStringLiteral("1.2.3.0/24");
    // The last row, 248 of 0 to 248. Its code begins with Z, which is why the check of the saved
    // file looks for no more than an opening Z.
    region->pickRow(int(CountryData::all().size()) - 1);
    test::drainPostedEvents();
    EXPECT_EQ(SettingManager::getConfig().region_code, CountryData::all().last().alpha2);
    EXPECT_TRUE(SettingManager::getConfig().dns.client_subnet.isEmpty());
    EXPECT_TRUE(AppFlags::settingsDirty);
    // Only the root route is left, so the pick itself closed the page; nothing in the test
    // navigates back.
    EXPECT_EQ(navigator->routeNames(), QStringList{QStringLiteral("root")});
    // The configuration in memory is checked straight after the pick, but the file may be written
    // later, so its text is waited for.
    EXPECT_TRUE(test::waitUntil(
        [&] { return readFile(QStringLiteral("zelvin_setting.json")).contains("\"region_code\": \"Z"); }));
}

TEST_F(PreferencePagesTest, EveryCountryShowsItsOwnFlagInColourFromTheEmojiFont)
{
    // No flag source is set in this test, so the real drawing runs. That takes longer than handing
    // out a red square, hence the longer limit on the wait below.
    SettingManager::getConfig().region_code = QStringLiteral("DE");
    auto* region = push(new RegionSettingsScreen(true, true), QStringLiteral("RegionSettingsScreen"));
    ASSERT_TRUE(test::waitUntil([&] { return region->knownFlagCount() == CountryData::all().size(); }, 20000))
        << "the colour emoji font (scripts/install-deps.sh) has every country's flag";
    test::drainPostedEvents();
    // shownCodes() runs in the order of the list, so the position of a code is also its model row.
    // The pixmap is turned into an image because only images can be read and compared pixel by
    // pixel.
    const auto flagOf = [&](const QString& code) {
        const int row = int(region->shownCodes().indexOf(code));
        return region->list()->model()->index(row, 0).data(Qt::DecorationRole).value<QPixmap>().toImage();
    };
    // How much of the square the flag covers, and whether it holds colour rather than a grey glyph.
    const auto covered = [](const QImage& image) {
        // Starts as a null rectangle, which a union ignores, so the first solid pixel sets it and
        // later ones stretch it into the bounding box of the flag.
        QRect used;
        bool coloured = false;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Pixels less than half opaque are left out, so soft edges neither widen the box
                // nor count as colour.
                if (c.alpha() < 128)
                    continue;
                used |= QRect(x, y, 1, 1);
                // Greys have a saturation of 0 on a scale up to 255. One pixel above 100 is enough
                // to call the flag coloured.
                coloured = coloured || c.hsvSaturation() > 100;
            }
        return std::pair{used, coloured};
    };
    QSet<QByteArray> distinct;
    for (const char* code : {"DE", "FR", "JP", "BR", "ZA", "US"}) {
        SCOPED_TRACE(code);
        const QImage flag = flagOf(QString::fromLatin1(code));
        ASSERT_EQ(flag.size(), QSize(30, 30));
        const auto [used, coloured] = covered(flag);
        EXPECT_TRUE(coloured);
        EXPECT_GE(used.width(), 28) << "the flag fills its square's width";
        // Flags are wider than they are tall, so the height asked for is just under half the
        // square while the width is nearly all of it.
        EXPECT_GE(used.height(), 14);
        // Copies the pixels, since the image is gone at the end of the pass. The length is given
        // because pixel data can hold zero bytes.
        distinct.insert(QByteArray(reinterpret_cast<const char*>(flag.constBits()), int(flag.sizeInBytes())));
    }
    EXPECT_EQ(distinct.size(), 6) << "each country its own flag";
    // The flag beside the current region has to be the very picture the list shows for that
    // country.
    EXPECT_EQ(region->findChild<QLabel*>("currentRegionFlag")->pixmap().toImage(), flagOf("DE"));
    harness.grabBoth(QStringLiteral("region_settings"));
    harness.grabRightToLeft(QStringLiteral("region_settings"));
}

TEST_F(PreferencePagesTest, WithoutFlagsTheListShowsBlanksAndTheSearchDoesNothing)
{
    int asked = 0;
    // A null pixmap is how a source reports a flag it cannot draw. The calls are counted to show
    // that the walk does not go on to ask for the other 248.
    RegionSettingsScreen::setFlagSourceForTest([&asked](const QString&) {
        ++asked;
        return QPixmap();
    });
    auto* region = push(new RegionSettingsScreen(false, false, QStringLiteral("Next")),
                        QStringLiteral("RegionSettingsScreen"));
    test::drainPostedEvents();
    EXPECT_EQ(asked, 1) << "the walk ends at the first flag that fails";
    EXPECT_EQ(region->knownFlagCount(), 0);
    EXPECT_EQ(region->shownCodes().size(), 249);
    // A failed flag still yields a pixmap of the usual size, not a null one, so the row keeps its
    // place for it.
    const QPixmap blank = region->list()->model()->index(0, 0).data(Qt::DecorationRole).value<QPixmap>();
    EXPECT_EQ(blank.size(), QSize(30, 30));
    region->searchField()->setFocus();
    test::typeText(region->searchField(), QStringLiteral("de"));
    test::drainPostedEvents();
    // The letters do arrive in the field, as the check after the clear button shows, but the list
    // is not filtered by them.
    EXPECT_EQ(region->shownCodes().size(), 249);
    auto* clear = region->findChild<QAction*>("regionSearchClear");
    ASSERT_NE(clear, nullptr);
    clear->trigger();
    EXPECT_EQ(region->searchField()->text(), QStringLiteral("de"))
        << "the clear button waits for the flags too";

    // Back is refused in the first run.
    test::pressKey(region->list(), Qt::Key_Escape);
    test::drainPostedEvents();
    // Two routes are the root and this page: Escape has not popped it.
    EXPECT_EQ(navigator->routeCount(), 2);
}

// Typing in the search narrows the list in place: the view hears of the rows that went and came back,
// never of a new model, so the current country stays selected and, while it is shown, in sight.
TEST_F(PreferencePagesTest, ASearchKeystrokeNarrowsTheListInPlace)
{
    SettingManager::getConfig().region_code = QStringLiteral("DE");
    auto* region = push(new RegionSettingsScreen(true, true), QStringLiteral("RegionSettingsScreen"));
    ASSERT_TRUE(test::waitUntil([&] { return region->knownFlagCount() == 249; }));
    test::drainPostedEvents();
    RowListView* list = region->list();
    QAbstractItemModel* model = list->model();
    // Worked out anew on each call, because the row of Germany moves whenever the list narrows or
    // widens.
    const auto rowOfGermany = [&] { return int(region->shownCodes().indexOf(QStringLiteral("DE"))); };
    // No selection and a selection of several rows both read "none", so either one fails the
    // comparison with DE.
    const auto selectedCode = [&] {
        const QModelIndexList selected = list->selectionModel()->selectedIndexes();
        return selected.size() == 1 ? selected[0].data(Qt::UserRole).toString() : QStringLiteral("none");
    };
    // Both rectangles are in viewport coordinates. A partly visible row counts as in sight.
    const auto germanyInSight = [&] {
        return list->viewport()->rect().intersects(list->visualRect(model->index(rowOfGermany(), 0)));
    };
    // With the whole table listed, the row may start outside the viewport. Centring it gives the
    // steps below a known starting point.
    list->scrollTo(model->index(rowOfGermany(), 0), QAbstractItemView::PositionAtCenter);
    test::drainPostedEvents();
    ASSERT_EQ(selectedCode(), QStringLiteral("DE"));
    ASSERT_TRUE(germanyInSight());

    // The counters tell a model that removes and inserts rows from one that resets. A reset would
    // also show the right rows, but it would drop the view's selection and scroll position.
    int resets = 0, removed = 0, inserted = 0;
    QObject::connect(model, &QAbstractItemModel::modelReset, region, [&resets] { ++resets; });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, region, [&removed] { ++removed; });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, region, [&inserted] { ++inserted; });
    region->searchField()->setFocus();
    // Each step types a letter, or with none takes the last one back.
    struct Step {
        const char* typed;
        int shown;
    };
    // The expected counts come from search() itself, so the steps hold whatever the table
    // contains: "d", then "de", back to "d", then the empty field with all rows.
    const int all = int(CountryData::all().size());
    const int startingWithD =
        int(RegionSettingsScreen::search(QStringLiteral("d"), QStringLiteral("en")).size());
    const int startingWithDe =
        int(RegionSettingsScreen::search(QStringLiteral("de"), QStringLiteral("en")).size());
    for (const Step& step : {Step{"d", startingWithD}, Step{"e", startingWithDe},
                             Step{nullptr, startingWithD}, Step{nullptr, all}}) {
        SCOPED_TRACE(step.typed ? step.typed : "back");
        if (step.typed)
            test::typeText(region->searchField(), QString::fromLatin1(step.typed));
        else
            test::pressKey(region->searchField(), Qt::Key_Backspace);
        test::drainPostedEvents();
        EXPECT_EQ(model->rowCount(), step.shown);
        EXPECT_EQ(resets, 0);
        EXPECT_EQ(selectedCode(), QStringLiteral("DE"));
        // With all rows back, Germany may well lie below the visible part, so being in sight is
        // asked for only while the list is narrowed.
        if (step.shown < all) {
            EXPECT_TRUE(germanyInSight());
        }
    }
    // Without these two, a list that never changed would also pass the check for no resets.
    EXPECT_GT(removed, 0);
    EXPECT_GT(inserted, 0);
    EXPECT_EQ(region->searchField()->text(), QString());
}

TEST_F(PreferencePagesTest, FromTheSettingsALanguagePickSwitchesAndCloses)
{
    auto* language = push(new LanguageSettingsScreen(true, true), QStringLiteral("LanguageSettingsScreen"));
    EXPECT_EQ(language->forwardButton(), nullptr);
    RowListView* list = language->list();
    const int japanese = test::rowWithText(list, QStringLiteral("日本語"));
    // The language is found by its own name in the list; a negative row means the text is not
    // there, and tapping it would make no sense.
    ASSERT_GE(japanese, 0);
    test::tapRow(list, japanese);
    ASSERT_TRUE(test::waitUntil([&] { return navigator->routeCount() == 1; }));
    // The pick has to arrive in three places: the running locale, the configuration in memory and,
    // a little later, the saved file.
    EXPECT_EQ(LocaleSettings::instance().currentLocale(), AppLocale::ja);
    EXPECT_EQ(SettingManager::getConfig().language_tag, QStringLiteral("ja"));
    EXPECT_TRUE(test::waitUntil([&] {
        return readFile(QStringLiteral("zelvin_setting.json")).contains("\"language_tag\": \"ja\"");
    }));
}

}  // namespace

// A country row reads flag, code, name from its start: from the left, or from the right in a
// right-to-left language, with nothing drawn over anything else.
TEST_F(PreferencePagesTest, RegionRowsLayOutFromTheirStartInBothDirections)
{
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::LeftToRight ? "left to right" : "right to left");
        QStyleOptionViewItem option;
        option.rect = QRect(0, 100, 380, 50);
        option.direction = direction;
        option.font = navigator->font();
        // rowLayout() needs no more than the style option and the code, so the boxes can be
        // checked without a list or any painting.
        const auto boxes = RegionSettingsScreen::rowLayout(option, QStringLiteral("SA"));
        EXPECT_FALSE(boxes.flag.intersects(boxes.code));
        EXPECT_FALSE(boxes.code.intersects(boxes.name));
        EXPECT_GE(boxes.code.width(), QFontMetrics(option.font).horizontalAdvance(QStringLiteral("SA")));
        EXPECT_GT(boxes.name.width(), 200);
        // The names stand in one column whatever the code's letters.
        for (const char* code : {"IL", "MW", "FJ"})
            EXPECT_EQ(RegionSettingsScreen::rowLayout(option, QString::fromLatin1(code)).name, boxes.name)
                << code;
        if (direction == Qt::LeftToRight) {
            EXPECT_LT(boxes.flag.right(), boxes.code.left());
            EXPECT_LT(boxes.code.right(), boxes.name.left());
            EXPECT_EQ(boxes.flag.left(), 12);
        } else {
            EXPECT_GT(boxes.flag.left(), boxes.code.right());
            EXPECT_GT(boxes.code.left(), boxes.name.right());
            // QRect::right() is the last column inside the rectangle, not the one after it. A row
            // 380 wide ends at column 379, and a margin of 12 puts the flag's right edge at 367.
            EXPECT_EQ(boxes.flag.right(), 380 - 1 - 12);
        }
    }
}
