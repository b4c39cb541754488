/*
 * Checks the card layout of the home page: first the card registry and the layout file format
 * through HomeWidgets alone, then a real home page opened by HomeFixture. The page tests click
 * header buttons, drag, press keys or resize the window, drain the posted events, and compare the
 * grid with the layout in the running configuration and in the settings file. File writes,
 * animations and network replies finish later than the action that starts them, so those are
 * polled with waitUntil. Cards are looked up by object name, and the locale and the configuration
 * are state shared with the page under test.
 */
#include <gmock/gmock.h>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <nlohmann/json.hpp>

#include "foundation/path_utils.h"
#include "home_fixture.h"
#include "i18n/locale_settings.h"
#include "online/auto_update_manager.h"
#include "online/notice_manager.h"
#include "platform/network_image_cache.h"
#include "platform/url_launcher_utils.h"
#include "screens/home/home_cards.h"
#include "screens/home/home_widgets.h"
#include "screens/online/notice_popup.h"
#include "support/file_dialog_driver.h"
#include "support/http_stub_server.h"
#include "support/screenshot.h"
#include "ui/common_tab_bar.h"
#include "ui/editable_grid.h"
#include "ui/span_grid_layout.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;

namespace {

// The order matters as much as the content. The drag, reflow and right-to-left tests rely on the
// first three entries, the key test on the last one, and the sheet test on there being 16.
const QStringList kDefaultIds{"run_time_info",
                              "connections_info",
                              "traffic_total_info",
                              "traffic_speed_info",
                              "profile_sub_traffic_info",
                              "outbound_mode",
                              "system_proxy",
                              "my_profiles",
                              "add_profile",
                              "dns",
                              "diversion",
                              "diversion_rules",
                              "net_check",
                              "speed_test",
                              "statistics",
                              "backupandsync"};

}  // namespace

TEST(HomeWidgetsTest, RegistryOnThisPlatform)
{
    const QStringList all = HomeWidgets::getAllWidgetIds();
    // The add sheet test counts from the same 23, so a new card means changing both places.
    EXPECT_EQ(all.size(), 23);
    EXPECT_FALSE(all.contains("perapp"));
    EXPECT_FALSE(all.contains("apple_tv"));
    EXPECT_EQ(all.first(), "run_time_info");
    EXPECT_EQ(all.last(), "backupandsync");
    EXPECT_EQ(HomeWidgets::getDefaultWidgetIds(), kDefaultIds);

    const auto texts = LocaleSettings::instance().translations();
    EXPECT_EQ(HomeWidgets::getWidgetNameById("outlet_ip_by_current_selected_info", *texts), "IP");
    EXPECT_EQ(HomeWidgets::getWidgetNameById("tun", *texts), "TUN");
    // Names are looked up apart from the platform's list: "perapp" has a name although
    // getAllWidgetIds() leaves it out, while an unknown id gives an empty string.
    EXPECT_EQ(HomeWidgets::getWidgetNameById("perapp", *texts), "Per-App Proxy");
    EXPECT_EQ(HomeWidgets::getWidgetNameById("nope", *texts), "");
    // A missing icon does not mean an unknown id: "outbound_mode" is a real card without one.
    EXPECT_FALSE(HomeWidgets::getWidgetIconById("outbound_mode").has_value());
    EXPECT_FALSE(HomeWidgets::getWidgetIconById("nope").has_value());
    EXPECT_EQ(HomeWidgets::getWidgetIconById("run_time_info"), Icon::clock);
    EXPECT_EQ(HomeWidgets::getWidgetSpanById("profile_sub_traffic_info"), 8);
    EXPECT_EQ(HomeWidgets::getWidgetSpanById("dns"), 4);

    // Ids this platform does not build, unknown ids and repeats are skipped; the others keep their order.
    EXPECT_EQ(HomeWidgets::shownIds({"perapp", "dns", "x", "apple_tv", "tun", "dns"}),
              (QStringList{"dns", "tun"}));
    // An empty list stands for the default set, which is why the page shows the default cards
    // before any layout is saved.
    EXPECT_EQ(HomeWidgets::shownIds({}), kDefaultIds);
}

TEST(HomeWidgetsTest, GridUnitsFollowTheWindowWidth)
{
    // The pairs sit on both sides of each step: up to 370 gives 8 units, up to 690 still 8, up to
    // 1010 gives 12, and 1011 starts 16. Width 200 shows that narrow windows do not go below 8.
    const std::pair<double, int> cases[] = {{200, 8},  {369, 8},   {370, 8},   {690, 8},
                                            {691, 12}, {1010, 12}, {1011, 16}, {1330, 16}};
    for (const auto& [width, units] : cases)
        EXPECT_EQ(HomeWidgets::gridUnits(width), units) << width;
}

// Reading is lenient about the content of a JSON object and strict about everything around it: a
// wrong or absent "widgets" gives an empty list without an error, while a text that is not JSON,
// an array, an empty file or a missing file gives an error.
TEST(HomeWidgetsTest, LayoutFileReading)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        // An empty QByteArray is a different case from none: it creates a file of zero bytes,
        // which has its own error text.
        std::optional<QByteArray> content;  // none: no file
        QStringList widgets;
        QString error;  // a part of the error text; empty for none
    };
    // Repeated ids survive the reading, as the first case shows with "tun" twice; dropping repeats
    // is left to shownIds(). A bare null counts as an empty layout, unlike an array.
    const Case cases[] = {
        {"ids in order, others dropped",
         R"({"widgets": ["tun", 5, "dns", "tun"]})",
         {"tun", "dns", "tun"},
         {}},
        {"not a list", R"({"widgets": "run_time_info"})", {}, {}},
        {"numbers only", R"({"widgets": [1, 2]})", {}, {}},
        {"no member", R"({"other": 1})", {}, {}},
        {"null", "null", {}, {}},
        {"an array", R"(["tun"])", {}, "no JSON object"},
        {"not JSON", "widgets: tun", {}, "parse error"},
        {"empty file", "", {}, " content is empty"},
        {"missing file", std::nullopt, {}, " not exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromUtf8(c.name) + ".json");
        if (c.content) {
            // The file object lives only in this block, so its destructor has flushed and closed
            // the file before the layout is read from it.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*c.content);
        }
        const ReturnResult<WidgetImportExport> read = HomeWidgets::getWidgetsFromFile(path);
        if (c.error.isEmpty()) {
            // This must stop the test on an error, since the next line dereferences the data.
            ASSERT_FALSE(read.error) << read.error->message.toStdString();
            EXPECT_EQ(read.data->widgets, c.widgets);
        } else {
            ASSERT_TRUE(read.error);
            EXPECT_TRUE(read.error->message.contains(c.error)) << read.error->message.toStdString();
        }
    }

    // What an export writes reads back the same, one id per line.
    const QString out = dir.filePath("out.json");
    // The call returns the error, so a false value means the file was written.
    ASSERT_FALSE(HomeWidgets::writeWidgetsFile(out, {"dns", "tun"}));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The comparison is byte for byte: two spaces of indent per level and no newline at the end.
    EXPECT_EQ(f.readAll(), "{\n  \"widgets\": [\n    \"dns\",\n    \"tun\"\n  ]\n}");
    EXPECT_EQ(HomeWidgets::getWidgetsFromFile(out).data->widgets, (QStringList{"dns", "tun"}));
}

// Adds lookups by object name, header clicks, file dialog handling and pixel measuring to the home
// page fixture. Lookups search the page anew on each call, because cards can be rebuilt, for
// example by a theme switch, and a kept pointer would then dangle.
class HomeLayoutTest : public HomeFixture {
protected:
    QToolButton* headerButton(const char* name) const { return home->findChild<QToolButton*>(name); }
    QWidget* card(const QString& id) const { return home->findChild<QWidget*>("homeCard_" + id); }
    // The first and last columns of `widget` where something is drawn over its background (the corner
    // pixel), in row `row` or, by default, in any row; -1 for none.
    static std::pair<int, int> inkSpan(QWidget* widget, int row = -1)
    {
        // Columns are counted in pixels of the grabbed image, which match widget coordinates at a
        // device pixel ratio of 1. The corner pixel must be plain background, as every other pixel
        // is measured against its grey value; a difference of 60 or less is ignored.
        const QImage image = widget->grab().toImage();
        const int paper = qGray(image.pixel(0, 0));
        int first = -1;
        int last = -1;
        // A given row makes the loop run once: row 10 covers y = 10 only, while -1 covers y = 0 up
        // to the image height.
        for (int y = row < 0 ? 0 : row; y < (row < 0 ? image.height() : row + 1); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (std::abs(qGray(image.pixel(x, y)) - paper) > 60) {
                    // Both ends are widened across rows, since a later row may start further left.
                    // Ink at columns 5 to 20 in one row and 3 to 9 in the next gives {3, 20}.
                    first = first < 0 ? x : std::min(first, x);
                    last = std::max(last, x);
                }
        return {first, last};
    }
    // The layout in memory, which changes as soon as it is saved; storedWidgets() reads the
    // settings file, which follows later and so is compared inside waitUntil.
    QStringList savedWidgets() const { return SettingManager::getConfig().ui_screen.widgets; }
    QStringList storedWidgets() const
    {
        // The file is read and parsed again on every call, so polling sees a later write. The
        // result is const, so indexing cannot add keys: "ui_screen" and "widgets" must already be
        // there.
        const auto json = nlohmann::ordered_json::parse(readFile("zelvin_setting.json").toStdString());
        QStringList ids;
        for (const auto& id : json["ui_screen"]["widgets"])
            ids << QString::fromStdString(id.get<std::string>());
        return ids;
    }
    // A failed ASSERT here leaves only this helper and the test carries on, so look at the first
    // failure reported. The events are drained after the click so that callers can check the
    // changed page at once.
    void clickHeader(const char* name)
    {
        QToolButton* button = headerButton(name);
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isVisible()) << name;
        test::click(button);
        test::drainPostedEvents();
    }
    // Taps a header button that asks for a file and answers the file dialog as a user does: picks
    // `path`, or cancels it when there is none. Gives the kind of dialog that was shown, none for none.
    std::optional<QFileDialog::AcceptMode> clickHeaderAndPick(const char* name,
                                                              const std::optional<QString>& path)
    {
        clickHeader(name);
        QFileDialog* dialog = test::waitForFileDialog();
        if (!dialog)
            return std::nullopt;
        // Read while the dialog is still open, before it is answered.
        const QFileDialog::AcceptMode mode = dialog->acceptMode();
        if (path)
            test::chooseInFileDialog(dialog, *path);
        else
            test::cancelFileDialog(dialog);
        // EXPECT is used because the ASSERT macros can only return from functions without a
        // result.
        EXPECT_TRUE(test::waitForFileDialogClosed());
        test::drainPostedEvents();
        return mode;
    }
    // Without an alert the text is empty, so a check for some expected words fails instead of
    // dereferencing null.
    QString alertText() const
    {
        QDialog* alert = topDialog(UiRoutes::showAlertDialog);
        return alert ? labelsOf(alert) : QString();
    }
    // pop() removes whatever route is on top, so the assertion comes first: without an alert it
    // would take away a page.
    void closeAlert()
    {
        ASSERT_NE(topDialog(UiRoutes::showAlertDialog), nullptr);
        navigator->pop();
        test::drainPostedEvents();
    }
};

// One long session in which `expected` follows the arrangement through drag, add and remove. Each
// part starts from the grid the previous one left, so the order of the parts cannot be changed.
TEST_F(HomeLayoutTest, EditModeArrangesAddsRemovesAndSavesTheCards)
{
    EXPECT_EQ(home->gridIds(), kDefaultIds) << "an empty layout shows the default cards";
    EXPECT_TRUE(headerButton("settingsButton")->isVisible());
    EXPECT_FALSE(headerButton("addWidgetButton")->isVisible());
    EXPECT_EQ(headerButton("editWidgetButton")->toolTip(), "Edit");
    // The settings button opens the settings page; back returns to a usable home page.
    clickHeader("settingsButton");
    EXPECT_EQ(navigator->routeNames(), (QStringList{"HomeScreen", "SettingsScreen"}));
    navigator->pop();
    test::drainPostedEvents();
    EXPECT_EQ(navigator->routeNames(), QStringList{"HomeScreen"});
    // At a height of 700 the default cards need scrolling, so the screenshot is taken in a taller
    // window. The usual size is restored before the steps that follow.
    navigator->window()->resize(400, 1250);
    test::drainPostedEvents();
    grabBoth("home_cards");
    navigator->window()->resize(400, 700);
    test::drainPostedEvents();

    // Saving without a change writes the default set.
    clickHeader("editWidgetButton");
    ASSERT_TRUE(home->editing());
    EXPECT_FALSE(home->findChild<QWidget*>("homeBottomBar")->isVisible())
        << "no connect control while editing";
    EXPECT_FALSE(headerButton("settingsButton")->isVisible());
    EXPECT_EQ(headerButton("editWidgetButton")->toolTip(), "Save");
    ASSERT_NE(home->editableGrid(), nullptr);
    // No remove badge covers a control of its card (the System Proxy card's (i) sat under one).
    for (const GridItem& item : home->editableGrid()->currentItems()) {
        QWidget* badge = home->editableGrid()->badgeFor(item.child);
        ASSERT_NE(badge, nullptr);
        // Badge and control have different parents, so both rectangles are built from global
        // positions before they are compared.
        const QRect covered(badge->mapToGlobal(QPoint()), badge->size());
        for (auto* control : item.child->findChildren<QAbstractButton*>()) {
            if (!control->isVisible())
                continue;
            const QRect place(control->mapToGlobal(QPoint()), control->size());
            EXPECT_FALSE(covered.intersects(place))
                << control->objectName().toStdString() << " of " << item.child->objectName().toStdString();
        }
    }
    grabBoth("home_editing");
    clickHeader("editWidgetButton");
    EXPECT_FALSE(home->editing());
    // The layout was empty until now; saving turns the implied default set into an explicit list.
    EXPECT_EQ(savedWidgets(), kDefaultIds);
    ASSERT_TRUE(test::waitUntil([&] { return storedWidgets() == kDefaultIds; }));
    EXPECT_FALSE(AppFlags::settingsDirty) << "the layout does not reach the core";
    EXPECT_TRUE(home->findChild<QWidget*>("homeBottomBar")->isVisible());

    // Drag the first card onto the third, rest there, drop.
    clickHeader("editWidgetButton");
    SuperGrid* grid = home->editableGrid();
    ASSERT_NE(grid, nullptr);
    // Short timings are set before the press, so that the drag below already runs with them and
    // the waits stay brief.
    grid->setTimings({100ms, 50ms, 50ms, SpringDescription{1, 2500, 100}});
    test::Pointer pointer(navigator->window());
    // Takes the centre of the card's parent at the time of the call, in global coordinates, so it
    // stays right after cards have moved.
    auto cellCentre = [&](const QString& id) { return test::globalCentre(card(id)->parentWidget()); };
    pointer.press(cellCentre("run_time_info"));
    pointer.moveTo(cellCentre("traffic_total_info"));
    // order() holds the original indexes. With card 0 dragged to the third place it starts 1, 2,
    // 0, so a first entry of 1 shows that the others have made room. The button is released only
    // after that, with the shifting finished.
    ASSERT_TRUE(test::waitUntil([&] { return grid->order().first() == 1 && !grid->shifting(); }));
    pointer.release();
    ASSERT_TRUE(test::waitUntil([&] { return !grid->busy(); }));
    QStringList expected = kDefaultIds;
    // Moving index 0 to 2 turns run_time, connections, traffic_total into connections,
    // traffic_total, run_time, the same result as the drop.
    expected.move(0, 2);
    EXPECT_EQ(home->gridIds(), expected);

    // Add one from the sheet: it offers only what the grid lacks.
    clickHeader("addWidgetButton");
    ASSERT_NE(test::sheetOverlay(navigator), nullptr);
    QWidget* sheet = test::sheetOverlay(navigator);
    EXPECT_EQ(sheet->findChild<QWidget*>("addWidget_dns"), nullptr);
    // The platform has 23 cards and the grid holds 16, which leaves 7 to offer.
    EXPECT_EQ(sheet->findChildren<QToolButton*>(QRegularExpression("^addWidget_")).size(), 23 - 16);
    QToolButton* tun = sheet->findChild<QToolButton*>("addWidget_tun");
    ASSERT_NE(tun, nullptr);
    EXPECT_EQ(tun->text(), "TUN");
    // While the sheet slides in, its buttons are still moving, so the click waits until it is at
    // rest.
    ASSERT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
    test::click(tun);
    ASSERT_TRUE(test::waitUntil([&] { return test::sheetOverlay(navigator) == nullptr; }));
    // A card taken from the sheet goes to the end of the grid.
    expected << "tun";
    EXPECT_EQ(home->gridIds(), expected);

    // Remove one with its badge.
    QWidget* badge = grid->badgeFor(card("dns"));
    ASSERT_NE(badge, nullptr);
    pointer.click(test::globalCentre(badge));
    // Removal is animated, so both the end of the animation and the missing id are awaited.
    ASSERT_TRUE(test::waitUntil([&] { return !grid->busy() && !home->gridIds().contains("dns"); }));
    expected.removeAll("dns");
    EXPECT_EQ(home->gridIds(), expected);
    // The saved list is still the one from the unchanged save above, with "dns" and without "tun".
    EXPECT_EQ(savedWidgets(), kDefaultIds) << "nothing is saved while editing";

    // The export writes the arrangement as it stands, unsaved, to the place the save dialog gives.
    clickHeader("exportWidgetButton");
    QFileDialog* save = test::waitForFileDialog();
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(save->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(),
              "home_widgets_custom.json");
    test::chooseInFileDialog(save, file("export.json"));
    // The file is awaited rather than expected at once after the dialog is answered.
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(file("export.json")); }));
    EXPECT_EQ(HomeWidgets::getWidgetsFromFile(file("export.json")).data->widgets, expected);

    // The edit button doubles as the save button, so this click ends editing and writes the
    // arrangement.
    clickHeader("editWidgetButton");
    EXPECT_EQ(savedWidgets(), expected);
    ASSERT_TRUE(test::waitUntil([&] { return storedWidgets() == expected; }));
    EXPECT_EQ(home->gridIds(), expected);
    EXPECT_NE(card("tun"), nullptr);
    EXPECT_EQ(card("dns"), nullptr);
}

// A refused import must leave three things alone: edit mode, the saved layout and the cards on
// show. A successful one saves at once and leaves edit mode without a further click.
TEST_F(HomeLayoutTest, ImportReplacesTheLayoutOnlyWithKnownCards)
{
    clickHeader("editWidgetButton");

    // The dialog lists layout files; cancelled, it changes nothing.
    clickHeader("importWidgetButton");
    QFileDialog* dialog = test::waitForFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->nameFilters(), QStringList{"(*.json)"});
    test::cancelFileDialog(dialog);
    ASSERT_TRUE(test::waitForFileDialogClosed());
    EXPECT_TRUE(home->editing());
    EXPECT_EQ(topDialog(UiRoutes::showAlertDialog), nullptr);

    struct Refused {
        const char* name;
        QByteArray content;
        QString alert;
    };
    // Each entry is refused at a different point: a readable file with no usable id, a wrong file
    // extension although the content is valid, and content that is not an object. The first reads
    // without an error in LayoutFileReading, so it is the import that turns the empty list into an
    // alert.
    const Refused refused[] = {
        {"numbers.json", R"({"widgets": [1, 2]})", "No Widget Available"},
        // Not listed by the dialog, but taken when its whole path is typed from another folder.
        {"other/layout.txt", R"({"widgets": ["tun"]})", "Invalid file type:txt"},
        {"array.json", R"(["tun"])", "no JSON object"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        writeFile(r.name, r.content);
        // The optional is true when any dialog was shown, whatever its mode; a plain AcceptOpen
        // would convert to false, as its value is 0.
        ASSERT_TRUE(clickHeaderAndPick("importWidgetButton", file(r.name)));
        ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
        EXPECT_TRUE(alertText().contains(r.alert)) << alertText().toStdString();
        closeAlert();
        EXPECT_TRUE(home->editing());
        // Nothing has been saved in this test yet, so the list stays empty, while the grid goes on
        // showing the default cards.
        EXPECT_TRUE(savedWidgets().isEmpty());
        EXPECT_EQ(home->gridIds(), kDefaultIds);
    }

    writeFile("two.json", R"({"widgets": ["tun", 5, "dns"]})");
    ASSERT_TRUE(clickHeaderAndPick("importWidgetButton", file("two.json")));
    ASSERT_TRUE(test::waitUntil([&] { return !home->editing(); })) << "a successful import ends edit mode";
    EXPECT_EQ(topDialog(UiRoutes::showAlertDialog), nullptr);
    // The number between the two ids is dropped and the order of the file is kept.
    EXPECT_EQ(savedWidgets(), (QStringList{"tun", "dns"}));
    ASSERT_TRUE(test::waitUntil([&] { return storedWidgets() == QStringList({"tun", "dns"}); }));
    EXPECT_EQ(home->gridIds(), (QStringList{"tun", "dns"}));
}

// With 8 units two cards of span 4 fit in a row, so the third starts a new one; with 12 units
// three fit.
TEST_F(HomeLayoutTest, TheGridReflowsWithTheWindowWidth)
{
    EXPECT_EQ(home->gridUnits(), 8);
    const QPoint secondAt400 = card("connections_info")->pos();
    const QPoint thirdAt400 = card("traffic_total_info")->pos();
    EXPECT_GT(secondAt400.x(), 0) << "two span-4 cards per row";
    EXPECT_EQ(thirdAt400.x(), 0);

    navigator->window()->resize(800, 700);
    test::drainPostedEvents();
    ASSERT_TRUE(test::waitUntil([&] { return home->gridUnits() == 12; }));
    test::drainPostedEvents();
    // A larger x alone could also occur in another row, so the next check compares the y of the
    // first and third card as well.
    EXPECT_GT(card("traffic_total_info")->pos().x(), card("connections_info")->pos().x())
        << "three cards to a row at double width";
    EXPECT_EQ(card("traffic_total_info")->pos().y(), card("run_time_info")->pos().y());
    grabBoth("home_wide");

    // The editable grid follows too.
    clickHeader("editWidgetButton");
    navigator->window()->resize(400, 700);
    test::drainPostedEvents();
    ASSERT_TRUE(test::waitUntil([&] { return home->gridUnits() == 8; }));
    EXPECT_EQ(home->editableGrid()->crossCount(), 8);
    EXPECT_EQ(home->gridIds(), kDefaultIds);
    // Leaves edit mode through the save button, so the test does not end in the middle of editing.
    clickHeader("editWidgetButton");
}

TEST_F(HomeLayoutTest, ARightToLeftPageMirrorsTheCardsAndTheModeControl)
{
    // The locale belongs to the whole process, so it is kept here and put back at the end for the
    // tests that run later.
    const AppLocale before = LocaleSettings::instance().currentLocale();
    LocaleSettings::instance().setLocale(AppLocale::ar);
    ASSERT_TRUE(test::waitUntil([] { return QGuiApplication::layoutDirection() == Qt::RightToLeft; }));
    test::drainPostedEvents();

    // The grid is mirrored with the page: the first card stands at the right, as the cards around it.
    EXPECT_GT(card("run_time_info")->x(), card("connections_info")->x());
    // QRect::right() is the last column inside the rectangle, hence the -1. In a parent 380 wide
    // with two cards of 185 and a gap of 10, the second card starts at 0 and the first ends at
    // 379, and 379 + 0 = 380 - 1.
    EXPECT_EQ(card("run_time_info")->geometry().right() + card("connections_info")->x(),
              card("run_time_info")->parentWidget()->width() - 1)
        << "the columns keep their widths and spacing, mirrored";

    // Headers: the icon at the start (right), the title's text beside it, whatever script it is in.
    // "DNS" stays Latin in Arabic and would otherwise drift to the far left.
    for (const char* id : {"run_time_info", "dns"}) {
        SCOPED_TRACE(id);
        QWidget* shell = card(id);
        auto* icon = shell->findChild<QLabel*>("infoIcon");
        auto* title = shell->findChild<QLabel*>("infoTitle");
        ASSERT_TRUE(icon && title);
        EXPECT_GT(icon->x(), shell->width() / 2);
        EXPECT_LT(title->geometry().right(), icon->x());
        // The ink must reach one of the last three columns: in a title 100 wide, column 97, 98 or
        // 99. The label's geometry alone would not show where the text is drawn inside it.
        EXPECT_GT(inkSpan(title).second, title->width() - 4) << "the text ends next to the icon";
    }
    // The figures read left to right but sit at the start of their line too.
    auto* duration = card("run_time_info")->findChild<QLabel*>("cardValue");
    ASSERT_NE(duration, nullptr);
    EXPECT_GT(inkSpan(duration).second, duration->width() - 4) << duration->text().toStdString();

    // The mode control: the first entry (Rule) at the right end; a tap on the left picks Global.
    auto* bar = card("outbound_mode")->findChild<CommonTabBar*>("outboundModeBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_GT(bar->segmentRect(0).left(), bar->segmentRect(1).right());
    // Segments carry their mode as an int in a QVariant, so the expected value is wrapped the same
    // way.
    EXPECT_EQ(bar->segmentForXPosition(bar->width() - 5), QVariant(int(Mode::rule)));
    EXPECT_EQ(bar->segmentForXPosition(5), QVariant(int(Mode::global)));
    ASSERT_TRUE(test::waitUntil([&] { return !bar->thumbAnimating(); }));
    // repaint() paints immediately, so the thumb rectangle read next belongs to its resting place.
    bar->repaint();
    ASSERT_TRUE(bar->currentThumbRect());
    EXPECT_GT(bar->currentThumbRect()->center().x(), bar->width() / 2) << "the thumb sits on Rule";

    // The server row's chevron at the end (left), pointing that way.
    auto* arrow = home->findChild<QWidget*>("serverSelectArrow");
    auto* name = home->findChild<QWidget*>("serverSelectName");
    ASSERT_TRUE(arrow && name);
    // The two widgets may have different parents, so their positions are mapped to the page before
    // they are compared.
    EXPECT_LT(arrow->mapTo(home, QPoint()).x(), name->mapTo(home, QPoint()).x());
    const int middle = arrow->height() / 2;
    // The middle row crosses a chevron at its tip, so the first inked column there tells which way
    // it points: in the left half for a chevron pointing left.
    const auto [tip, tail] = inkSpan(arrow, middle);
    // inkSpan() gives -1 when nothing is drawn, which would pass the next check, so an empty arrow
    // is caught here.
    EXPECT_GE(tip, 0);
    EXPECT_LT(tip, arrow->width() / 2) << "the tip of the chevron points left";

    harness.grabBoth("home_rtl");

    // The theme switches of the grabs built the cards again.
    bar = card("outbound_mode")->findChild<CommonTabBar*>("outboundModeBar");
    ASSERT_NE(bar, nullptr);
    // Five pixels from the left edge lies in the Global segment, as the hit test above showed. The
    // tap has to reach the setting as well as the control, so both are awaited.
    test::click(bar, QPoint(5, bar->height() / 2));
    ASSERT_TRUE(test::waitUntil([] { return SettingManager::getConfig().proxy_all; }));
    ASSERT_TRUE(test::waitUntil([&] { return bar->selectedValue() == QVariant(int(Mode::global)); }));
    ASSERT_TRUE(test::waitUntil([&] { return !bar->thumbAnimating(); }));
    bar->repaint();
    EXPECT_LT(bar->currentThumbRect()->center().x(), bar->width() / 2) << "the thumb moved to Global";

    LocaleSettings::instance().setLocale(before);
    ASSERT_TRUE(test::waitUntil([] { return QGuiApplication::layoutDirection() == Qt::LeftToRight; }));
}

TEST_F(HomeLayoutTest, KeysFocusTheControlsAndScrollByCards)
{
    // Qt reports a focus widget only for the active window, so the window is activated before any
    // key is pressed.
    navigator->window()->activateWindow();
    test::pressKey(home, Qt::Key_Menu);
    EXPECT_EQ(QApplication::focusWidget(), connectButton());
    clickHeader("editWidgetButton");
    test::pressKey(home, Qt::Key_Menu);
    EXPECT_EQ(QApplication::focusWidget(), headerButton("editWidgetButton"))
        << "while editing: the save button";
    clickHeader("editWidgetButton");

    QScrollBar* bar = home->cardArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the default cards are taller than the window";
    QWidget* first = card("run_time_info");
    first->setFocus();
    test::pressKey(first, Qt::Key_Down);
    // One key press scrolls by the card's height plus 10, limited by the end of the range: a card
    // 120 high scrolls to 130, or to 90 if that is the maximum.
    const int step = first->height() + 10;
    ASSERT_TRUE(test::waitUntil([&] { return bar->value() == std::min(step, bar->maximum()); }));
    // At this width two cards share a row, so the card below index 0 is index 2.
    EXPECT_EQ(HomeCards::idOf(HomeCards::cardAt(QApplication::focusWidget())), "traffic_total_info")
        << "the focus goes on to the card below";

    // The last card scrolls to the end and no further.
    QWidget* last = card("backupandsync");
    last->setFocus();
    // The bound of 40 ends the loop should the end never be reached; the check after it then fails
    // instead of the test hanging.
    for (int i = 0; i < 40 && bar->value() < bar->maximum(); ++i) {
        const int before = bar->value();
        test::pressKey(last, Qt::Key_Down);
        ASSERT_TRUE(test::waitUntil([&] { return bar->value() > before; }));
        ASSERT_EQ(QApplication::focusWidget(), last) << "no card below the last";
    }
    EXPECT_EQ(bar->value(), bar->maximum());
    test::pressKey(last, Qt::Key_Down);
    test::drainPostedEvents();
    EXPECT_EQ(bar->value(), bar->maximum()) << "and no further";
    test::pressKey(last, Qt::Key_Up);
    // Up scrolls back by the height of the focused card plus 10, the same step as Down.
    ASSERT_TRUE(test::waitUntil([&] { return bar->value() == bar->maximum() - (last->height() + 10); }));
}

// Follows three notices through every way a popup can end: timing out and closing leave a notice
// unread, a tap marks it read and lets the next one appear. The settings badge is shown for an
// unread notice or for a known update, so the update is tested last, with no unread notice left.
TEST_F(HomeLayoutTest, UnreadNoticesPopUpOneAfterAnother)
{
    // The maker's notice file as a check leaves it: newest first, none read yet.
    const auto stamp = [](int minutesAgo) {
        // Times are counted back from now, so a value of 1 gives a stamp 60 seconds ago and the
        // items keep their newest-first order whenever the test runs.
        return QDateTime::currentDateTime().addSecs(-60 * minutesAgo).toString("yyyy-MM-dd HH:mm:ss.zzz");
    };
    Json items = Json::array();
    // The first two have text and open in the text page; the third has only an address and goes to
    // the URL opener.
    const QList<std::tuple<int, const char*, const char*, const char*>> stored{
        {1, "First", "one", ""}, {2, "Second", "two", ""}, {3, "Third", "", "https://notice.example/x"}};
    for (const auto& [age, title, content, url] : stored)
        items.push_back({{"isp_id", ""},
                         {"readed", false},
                         {"update_time", stamp(age).toStdString()},
                         {"expire_time", ""},
                         {"title", title},
                         {"content", content},
                         {"url", url}});
    QFile file(PathUtils::noticeFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(Json{{"latest_check", ""}, {"items", items}}.dump(2)));
    // Closing flushes the text to disk before load() reads the same path.
    file.close();
    test::run(NoticeManager::selfSource().load());
    QStringList opened;
    // Records the address instead of starting a browser; returning true reports it as opened.
    UrlLauncherUtils::setOpenerForTest([&](const QUrl& url) {
        opened << url.toString();
        return true;
    });

    QList<QString> richtexts;
    // A blank page takes the place of the real text page and its arguments are recorded. The title
    // passed is the general "Notice", not the notice's own, hence "Notice:one" below.
    routes.setForTest(SettingsRoutes::richtextViewScreen, [&](const RichtextViewScreenArgs& args) {
        richtexts << args.title + ":" + args.content;
        return new test::BlankScreen;
    });
    home->setState();
    test::drainPostedEvents();
    EXPECT_TRUE(home->settingsBadgeShown()) << "an unread notice without an update";
    EXPECT_TRUE(home->findChild<QWidget*>("settingsBadge")->isVisible());

    home->_showNotify();
    test::drainPostedEvents();
    EXPECT_EQ(home->shownNoticeTitle(), "First");
    NoticePopup* popup = NoticePopup::current(navigator);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->findChild<QLabel*>("noticePopupHeading")->text(), "Notice");
    test::grabInBothThemes(navigator, QStringLiteral("home_notice"));
    // The header's buttons stay in reach while it shows.
    for (const char* name : {"settingsButton", "editWidgetButton"}) {
        auto* button = home->findChild<QWidget*>(name);
        ASSERT_NE(button, nullptr) << name;
        // childAt() gives the topmost widget at that point, in the navigator's coordinates. A
        // child of the button counts as a hit too; anything else means that the popup lies over
        // it.
        const QWidget* hit = navigator->childAt(button->mapTo(navigator, button->rect().center()));
        EXPECT_TRUE(hit == button || button->isAncestorOf(hit)) << name << " is covered";
    }
    // Left alone until it times out, it stays unread and comes back when the window is shown again.
    auto* timer = popup->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    // Restarting the popup's own timer with 0 makes it fire on the next turn of the event loop, so
    // the real waiting time is skipped. The popup goes away with it, so later steps fetch the
    // current one again.
    timer->start(0);
    ASSERT_TRUE(test::waitUntil([&] { return home->shownNoticeTitle().isEmpty(); }));
    EXPECT_FALSE(NoticeManager::selfSource().notice.items[0].readed);
    home->_onStateResumed();
    test::drainPostedEvents();
    EXPECT_EQ(home->shownNoticeTitle(), "First");
    // Closed, it goes without opening the notice, which stays unread like one that timed out.
    const QStringList routesBefore = navigator->routeNames();
    test::click(NoticePopup::current(navigator)->findChild<QWidget*>("noticePopupClose"));
    test::drainPostedEvents();
    EXPECT_TRUE(home->shownNoticeTitle().isEmpty());
    EXPECT_EQ(navigator->routeNames(), routesBefore) << "nothing opens";
    EXPECT_FALSE(NoticeManager::selfSource().notice.items[0].readed);
    home->_onStateResumed();
    test::drainPostedEvents();
    EXPECT_EQ(home->shownNoticeTitle(), "First");

    test::click(NoticePopup::current(navigator));
    test::drainPostedEvents();
    EXPECT_EQ(navigator->topRoute()->name, "RichtextViewScreen");
    EXPECT_TRUE(home->shownNoticeTitle().isEmpty()) << "a tap dismisses it";
    navigator->pop();
    test::drainPostedEvents();
    EXPECT_EQ(richtexts, QList<QString>{"Notice:one"});
    EXPECT_EQ(home->shownNoticeTitle(), "Second") << "the next unread notice follows";

    test::click(NoticePopup::current(navigator));
    test::drainPostedEvents();
    navigator->pop();
    test::drainPostedEvents();
    ASSERT_EQ(home->shownNoticeTitle(), "Third");
    test::click(NoticePopup::current(navigator));
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }));
    // Only the beginning is compared, so the test does not depend on anything appended to the
    // address.
    EXPECT_TRUE(opened.first().startsWith("https://notice.example/x")) << opened.first().toStdString();
    test::drainPostedEvents();
    EXPECT_TRUE(home->shownNoticeTitle().isEmpty()) << "nothing unread is left";
    EXPECT_FALSE(home->findChild<QWidget*>("settingsBadge")->isVisible());
    // The read marks are in the file for the next start.
    ASSERT_TRUE(test::waitUntil([] {
        // The file is opened again on each poll. The search text includes the space after the
        // colon, so it depends on the file being written with indentation.
        QFile saved(PathUtils::noticeFilePath());
        return saved.open(QIODevice::ReadOnly) && !saved.readAll().contains("\"readed\": false");
    }));

    // A known update with every notice read.
    QFile update(PathUtils::autoUpdateFilePath());
    ASSERT_TRUE(update.open(QIODevice::WriteOnly));
    update.write(
        R"({"latest_check": "", "new_version": true, "version": "9999.0.0", "url": "https://d", "sha256": ""})");
    update.close();
    test::run(AutoUpdateManager::load());
    // Loading the file changes the stored state; the event is then fired by hand so that listeners
    // act on it.
    AutoUpdateManager::onEventCheck().fire();
    test::drainPostedEvents();
    EXPECT_TRUE(home->findChild<QWidget*>("settingsBadge")->isVisible())
        << "a known update with every notice read";
}

TEST_F(HomeLayoutTest, BackgroundImages)
{
    QImage image(40, 80, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(file("bg.png")));
    // A reference to the live configuration: assignments take effect there directly, but the page
    // picks them up only after setState().
    SettingConfigItemUIScreen& ui = SettingManager::getConfig().ui_screen;
    ui.background_image_type = "local";
    ui.background_image_local = file("bg.png");
    home->setState();
    test::drainPostedEvents();
    EXPECT_EQ(home->backgroundImagePath(), file("bg.png"));

    ui.background_image_local = file("missing.png");
    home->setState();
    test::drainPostedEvents();
    // A missing local file gives an empty path rather than an error.
    EXPECT_EQ(home->backgroundImagePath(), "") << "drawn without it";

    // A remote image that fails is not asked for again until the setting names another address.
    test::HttpStubServer server([](const test::StubRequest&) {
        test::StubResponse r;
        r.status = 404;
        r.reason = "Not Found";
        return r;
    });
    ASSERT_TRUE(server.listen());
    ASSERT_FALSE(NetworkImageCache::init(file("images")));
    // The cache was started directly by this test, so the flag that marks it ready is set here as
    // well.
    ui.imageCacheReady = true;
    ui.background_image_type = "remote";
    ui.background_image = QString::fromUtf8(server.baseUrl()) + "/bg.png";
    home->setState();
    // The page remembers the address that failed, not just the fact. Waiting for it ensures that
    // the first reply has been handled before the requests are counted.
    ASSERT_TRUE(test::waitUntil([&] { return home->failedBackgroundImage() == ui.background_image; }));
    EXPECT_EQ(server.requests().size(), 1);
    home->setState();
    test::drainPostedEvents();
    // The second setState() finds the same address already marked as failed, so the count stays at
    // 1; the new address below raises it to 2.
    EXPECT_EQ(server.requests().size(), 1);
    ui.background_image = QString::fromUtf8(server.baseUrl()) + "/other.png";
    home->setState();
    ASSERT_TRUE(test::waitUntil([&] { return home->failedBackgroundImage() == ui.background_image; }));
    EXPECT_EQ(server.requests().size(), 2);
}
