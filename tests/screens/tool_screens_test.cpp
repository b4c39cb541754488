// The viewers and the QR and hash tools, driven as a user would.
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include "foundation/path_utils.h"
#include "foundation/qr_utils.h"
#include "screens/settings/code_view.h"
#include "screens/settings/file_content_viewer_screen.h"
#include "screens/settings/file_view_screen.h"
#include "screens/settings/hash_string_screen.h"
#include "screens/settings/qrcode_screen.h"
#include "screens/settings/richtext_view_screen.h"
#include "screens/settings/settings_routes.h"
#include "screens/settings/text_to_qrcode_screen.h"
#include "support/screen_harness.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/ui_routes.h"

namespace {

// Opens each tool by its route and works it through its widgets' object names. The usual path is
// open<Screen>(), which returns the typed page, then clickTop() for a button on it, and
// sheetRows() or clickSheetRow() for the sheet a menu button brings up. Results are read from the
// page or from the clipboard, which all tests share.
class ToolScreensTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        SettingsRoutes::registerRoutes(harness.routes);
        navigator = harness.open();
        // A known text lets a test tell "nothing was copied" from "an empty text was copied",
        // whatever an earlier test left on the clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    }
    void TearDown() override
    {
        // The pages are closed before the base fixture's teardown, since they may show files from
        // its directory.
        harness.close();
        TempProfileDir::TearDown();
    }
    // Pushes the route with its arguments and returns the page now on top, or null if it is not a
    // Screen. Tests that go on to use the page check for null first.
    template <typename Screen, typename Route, typename... Args>
    Screen* open(const Route& route, const Args&... args)
    {
        navigator->push(route, args...);
        settle();
        return qobject_cast<Screen*>(navigator->currentPage());
    }
    // Finds a widget of the top page by object name. Null means there is none, and several tests
    // use that to check that a button is missing.
    template <typename T = QWidget>
    T* inTop(const QString& name) const
    {
        return harness.inTop<T>(name);
    }
    // Looks for any QAbstractButton, so push buttons and tool buttons are both found. It returns
    // void because ASSERT_NE leaves the function.
    void clickTop(const QString& name) const
    {
        auto* button = inTop<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        test::click(button);
        settle();
    }
    // The object names of the sheet's buttons in child order, so a comparison checks the order of
    // the rows too. The list is empty both without a sheet and for a sheet without rows.
    QStringList sheetRows() const
    {
        QStringList names;
        if (QWidget* sheet = test::sheetOverlay(navigator))
            for (auto* row : sheet->findChildren<QPushButton*>())
                names << row->objectName();
        return names;
    }
    void clickSheetRow(const QString& name) const
    {
        // The sheet slides in, and a click aimed at a moving row could miss it.
        ASSERT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
        auto* row = test::sheetOverlay(navigator)->findChild<QPushButton*>(name);
        ASSERT_NE(row, nullptr) << name.toStdString();
        test::click(row);
        settle();
    }
    QString clipboard() const { return QGuiApplication::clipboard()->text(); }
    // What a reader makes of the picture the label shows.
    static QString scanned(QLabel* code)
    {
        const auto read = QrcodeUtils::scanImage(code->pixmap().toImage());
        return read && read->data ? *read->data : QString();
    }
    // Handles the events already posted and waits for nothing else. Loads and animations that take
    // longer need test::waitUntil.
    static void settle() { test::drainPostedEvents(); }

    test::ScreenHarness harness;
    Navigator* navigator = nullptr;
};

TEST_F(ToolScreensTest, HashOfTextsAsTyped)
{
    // Worked out independently of the program, over the texts' UTF-16 code units.
    const QList<std::pair<QString, quint32>> cases{
        {QStringLiteral("a"), 170824770},     {QStringLiteral("abc"), 756227931},
        {QStringLiteral(" abc "), 374657696}, {QStringLiteral("😀"), 472421242},
        {QString(QChar(0xD800)), 361688422},  {QStringLiteral("Zelvin 中文"), 665482728},
    };
    // The cases cover what a conversion could spoil: outer spaces, a character of two UTF-16
    // units, a lone surrogate that UTF-8 cannot carry, and mixed scripts. "abc" and " abc " have
    // different hashes, so trimming would show.
    for (const auto& [text, hash] : cases)
        EXPECT_EQ(HashStringScreen::stringHash(text), hash) << text.toStdString();

    open<HashStringScreen>(SettingsRoutes::hashStringScreen);
    clickTop(QStringLiteral("doneButton"));
    EXPECT_EQ(clipboard(), QStringLiteral("before")) << "an empty field copies nothing";
    auto* field = inTop<QPlainTextEdit>(QStringLiteral("hashText"));
    ASSERT_NE(field, nullptr);
    field->setFocus();
    test::typeText(field, QStringLiteral(" abc "));
    settle();
    // The two spaces count: " abc " has five characters.
    EXPECT_EQ(inTop<QLabel>(QStringLiteral("counter"))->text(), QStringLiteral("5/500"));
    clickTop(QStringLiteral("doneButton"));
    EXPECT_EQ(clipboard(), QStringLiteral("374657696"));
    harness.grabBoth(QStringLiteral("hash_string"));

    // Setting the text from code goes past the keyboard, so this checks that the limit also holds
    // for text that arrives in one piece. Of the 600 characters 500 stay.
    field->setPlainText(QString(600, QLatin1Char('x')));
    settle();
    EXPECT_EQ(field->toPlainText().size(), HashStringScreen::kMaxLength);
}

TEST_F(ToolScreensTest, QrCodeOfALinkReadsBackAndOpens)
{
    // The callback is copied along with the arguments. A shared counter makes every copy add to
    // the number the test reads.
    auto opened = std::make_shared<int>(0);
    QrcodeScreenArgs args{
        .title = QString(), .content = QStringLiteral("https://example.org/sub?token=1"), .onOpen = {}};
    // The screen expects a coroutine. This one has nothing to wait for, so it is finished as soon
    // as it is called and the count can be checked right after the click.
    args.onOpen = [opened]() -> QCoro::Task<void> {
        ++*opened;
        co_return;
    };
    auto* screen = open<QrcodeScreen>(SettingsRoutes::qrcodeScreen, args);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->hasImage());
    auto* code = inTop<QLabel>(QStringLiteral("qrcode"));
    // Reading the picture back checks the whole way from text to code, not just that a picture
    // exists.
    EXPECT_EQ(scanned(code), args.content);
    // The code is square, so a height within the screen's width means that it fits without being
    // cut off.
    EXPECT_LE(code->height(), screen->width());
    clickTop(QStringLiteral("copyButton"));
    EXPECT_EQ(clipboard(), args.content);
    clickTop(QStringLiteral("openButton"));
    EXPECT_EQ(*opened, 1);
    EXPECT_EQ(inTop<QPushButton>(QStringLiteral("shareButton")), nullptr) << "this system has no share sheet";
    harness.grabBoth(QStringLiteral("qrcode"));
}

TEST_F(ToolScreensTest, QrCodeOfOtherTexts)
{
    const QList<std::pair<QString, bool>> links{
        {"http://example.org", true}, {"https://example.org/path?q=1", true},
        {"ftp://example.org", false}, {"vmess://abc", false},
        {"example.org", false},       {"https://", false},
    };
    for (const auto& [text, link] : links)
        EXPECT_EQ(QrcodeScreen::webLink(text).has_value(), link) << text.toStdString();

    // The largest QR code holds 2953 bytes, so 5000 letters cannot fit at any size.
    auto* screen =
        open<QrcodeScreen>(SettingsRoutes::qrcodeScreen,
                           QrcodeScreenArgs{.title = QString(), .content = QString(5000, QLatin1Char('x'))});
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(screen->hasImage());
    EXPECT_EQ(inTop<QLabel>(QStringLiteral("qrcode"))->text(),
              QStringLiteral("The text is too long to display"));
    // The text is no web link and no onOpen was given, so there is nothing to open.
    EXPECT_EQ(inTop<QPushButton>(QStringLiteral("openButton")), nullptr);
    clickTop(QStringLiteral("copyButton"));
    // Copying takes the text itself, so it works in full even where no code can be drawn.
    EXPECT_EQ(clipboard().size(), 5000);
    harness.grabBoth(QStringLiteral("qrcode_too_long"));
}

TEST_F(ToolScreensTest, TextToQrFollowsConvertOnly)
{
    auto* screen = open<TextToQrCodeScreen>(SettingsRoutes::textToQrCodeScreen);
    ASSERT_NE(screen, nullptr);
    auto* field = inTop<QPlainTextEdit>(QStringLiteral("qrText"));
    field->setFocus();
    // Two spaces on each side show whether the text is trimmed before it is turned into a code.
    test::typeText(field, QStringLiteral("  vless://id@host:443  "));
    // Typing alone makes no code. That takes the convert button.
    EXPECT_FALSE(screen->hasImage());
    clickTop(QStringLiteral("convertButton"));
    ASSERT_TRUE(screen->hasImage());
    EXPECT_EQ(scanned(inTop<QLabel>(QStringLiteral("qrcode"))), QStringLiteral("vless://id@host:443"))
        << "trimmed";
    harness.grabBoth(QStringLiteral("text_to_qr_code"));

    field->setPlainText(QString(5000, QLatin1Char('y')));
    EXPECT_EQ(scanned(inTop<QLabel>(QStringLiteral("qrcode"))), QStringLiteral("vless://id@host:443"))
        << "typing does not change the code";
    clickTop(QStringLiteral("convertButton"));
    ASSERT_NE(harness.topDialog(UiRoutes::showAlertDialog), nullptr) << "too long for a code";
    // The alert is closed before the test goes on, since it lies over the page.
    harness.topDialog(UiRoutes::showAlertDialog)->accept();
    settle();
    EXPECT_EQ(scanned(inTop<QLabel>(QStringLiteral("qrcode"))), QStringLiteral("vless://id@host:443"))
        << "the previous code stays";

    // Trimmed, this text is empty, and converting it clears the code. A text that is too long
    // leaves the old code in place, so the two cases must stay apart.
    field->setPlainText(QStringLiteral("   \n "));
    clickTop(QStringLiteral("convertButton"));
    EXPECT_FALSE(screen->hasImage());
}

TEST_F(ToolScreensTest, FileViewIsReadOnlyButItsButtonsEdit)
{
    // Six lines, numbered 0 to 5 as text blocks, which leaves room for the three steps down below.
    const QString json = QStringLiteral("{\n  \"log\": {\n    \"level\": \"info\"\n  },\n  \"dns\": {}\n}");
    auto* screen =
        open<FileViewScreen>(SettingsRoutes::fileViewScreen,
                             FileViewScreenArgs{.title = QStringLiteral("Profile"), .content = json});
    ASSERT_NE(screen, nullptr);
    CodeView* view = screen->view();
    EXPECT_TRUE(view->highlighted());
    // The notice label exists even for a small file and is merely hidden, so its presence is
    // checked apart from its visibility.
    ASSERT_NE(inTop<QLabel>(QStringLiteral("plainNotice")), nullptr);
    EXPECT_FALSE(inTop<QLabel>(QStringLiteral("plainNotice"))->isVisible()) << "nothing to explain";
    EXPECT_TRUE(view->hasFocus());
    test::typeText(view, QStringLiteral("xyz"));
    EXPECT_EQ(view->toPlainText(), json) << "typing changes nothing";

    // The down key moves the cursor one line each time it is pressed.
    QTextCursor start = view->textCursor();
    // textCursor() returns a copy. Moving it has no effect on the view until setTextCursor() hands
    // it back.
    start.setPosition(0);
    view->setTextCursor(start);
    for (int line = 1; line <= 3; ++line) {
        test::pressKey(view, Qt::Key_Down);
        EXPECT_EQ(view->textCursor().blockNumber(), line);
    }
    harness.grabBoth(QStringLiteral("file_view"));

    QGuiApplication::clipboard()->setText(QStringLiteral("PASTED"));
    clickTop(QStringLiteral("pasteButton"));
    EXPECT_TRUE(view->toPlainText().contains(QStringLiteral("PASTED")));
    clickTop(QStringLiteral("selectAllButton"));
    clickTop(QStringLiteral("cutButton"));
    EXPECT_TRUE(view->toPlainText().isEmpty());
    // Cutting puts the removed text on the clipboard in place of "PASTED", so the original lines
    // must be found there.
    EXPECT_TRUE(clipboard().contains(QStringLiteral("\"level\": \"info\"")));
}

TEST_F(ToolScreensTest, LargeConfigurationOpensWithoutColours)
{
    QString big = QStringLiteral("{\n  \"outbounds\": [\n");
    const QString entry =
        QStringLiteral("    {\"type\": \"socks\", \"tag\": \"server %1\", \"server\": \"127.0.0.1\"},\n");
    // Each entry carries the length reached so far as its number, so no two are alike, and a piece
    // that is lost, doubled or out of order breaks the comparison below.
    while (big.size() < 8 * 1024 * 1024)
        big += entry.arg(big.size());
    big += QStringLiteral("  ]\n}\n");
    auto* screen = open<FileViewScreen>(
        SettingsRoutes::fileViewScreen,
        FileViewScreenArgs{.title = QStringLiteral("service_core.json"), .content = big});
    ASSERT_NE(screen, nullptr);
    // At 8 MB the text is far above the 512 KB up to which the viewer highlights.
    EXPECT_FALSE(screen->view()->highlighted());
    auto* notice = inTop<QLabel>(QStringLiteral("plainNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible()) << "the viewer says why the text has no colours";
    EXPECT_EQ(notice->text(), QStringLiteral("Highlighting is off for files larger than 512 KB"));
    // The text is put in piece by piece, so it can be compared only once loading has ended.
    ASSERT_TRUE(test::waitUntil([&] { return !screen->view()->loading(); }));
    EXPECT_EQ(screen->view()->toPlainText(), big) << "every piece in its place";
    // The end of the text is brought into view, so the screenshot shows the last piece.
    screen->view()->verticalScrollBar()->setValue(screen->view()->verticalScrollBar()->maximum());
    settle();
    harness.grabBoth(QStringLiteral("file_view_large"));
}

TEST_F(ToolScreensTest, RichtextShowsContentOrTheAsset)
{
    const QString assets = PathUtils::uiAssetsDir();
    // The asset folder is made here because the test brings its own asset and does not rely on
    // installed ones.
    ASSERT_TRUE(QDir().mkpath(assets + QStringLiteral("/assets/txts")));
    QFile asset(assets + QStringLiteral("/assets/txts/notes.txt"));
    ASSERT_TRUE(asset.open(QIODevice::WriteOnly));
    asset.write("from the asset");
    // Closing writes out the buffered bytes. Before that the viewer could find an empty file.
    asset.close();

    // What the screen is given, and how the text it shows must begin.
    struct Case {
        RichtextViewScreenArgs args;
        QString shown;
    };
    // Given content wins over an asset, and the asset is read when the content is empty. A path
    // that climbs out with "../" is refused with its own message, unlike a file that is simply
    // missing.
    const QList<Case> cases{
        {{.title = "Notice", .assetFile = "", .content = "notice body", .showMore = false}, "notice body"},
        {{.title = "Both", .assetFile = "assets/txts/notes.txt", .content = "given", .showMore = false},
         "given"},
        {{.title = "Asset", .assetFile = "assets/txts/notes.txt", .content = "", .showMore = false},
         "from the asset"},
        {{.title = "Missing", .assetFile = "assets/txts/none.txt", .content = "", .showMore = false},
         "load assets/txts/none.txt failed: "},
        {{.title = "Outside", .assetFile = "../../secret.txt", .content = "", .showMore = false},
         "load ../../secret.txt failed: not an asset"},
    };
    for (const Case& c : cases) {
        auto* screen = open<RichtextViewScreen>(SettingsRoutes::richtextViewScreen, c.args);
        ASSERT_NE(screen, nullptr);
        // An asset may arrive after the page has opened, so the test waits for some text, be it
        // the content or the error.
        ASSERT_TRUE(test::waitUntil([&] { return !screen->shownText().isEmpty(); }));
        // Only the beginning is compared, since the message for a missing file goes on with a
        // reason that is not fixed here.
        EXPECT_TRUE(screen->shownText().startsWith(c.shown)) << screen->shownText().toStdString();
        EXPECT_EQ(inTop<QToolButton>(QStringLiteral("moreButton")), nullptr);
        // Each case goes back, so the pages do not pile up on one another.
        navigator->back();
        settle();
    }

    open<RichtextViewScreen>(
        SettingsRoutes::richtextViewScreen,
        RichtextViewScreenArgs{.title = "Text", .assetFile = "", .content = "copy me", .showMore = true});
    clickTop(QStringLiteral("moreButton"));
    EXPECT_EQ(sheetRows(), (QStringList{"copyRow", "shareRow"}));
    clickSheetRow(QStringLiteral("copyRow"));
    EXPECT_EQ(test::sheetOverlay(navigator), nullptr) << "a row closes the sheet";
    EXPECT_EQ(clipboard(), QStringLiteral("copy me"));
    harness.grabBoth(QStringLiteral("richtext_view"));
}

// Adds the choice of a file to the tool tests. A test writes its files into the profile directory,
// opens the viewer and calls pick(), after which shown() gives the text on the page.
class FileContentViewerTest : public ToolScreensTest {
protected:
    FileContentViewerScreen* openViewer()
    {
        return open<FileContentViewerScreen>(SettingsRoutes::fileContentViewerScreen);
    }
    // Chooses a file as a user would. The name must be one of the viewer's entries, since indexOf
    // gives -1 for any other.
    void pick(const QString& entry)
    {
        auto* files = inTop<QComboBox>(QStringLiteral("fileChoice"));
        ASSERT_NE(files, nullptr);
        const int index = int(FileContentViewerScreen::entries().indexOf(entry));
        files->setCurrentIndex(index);
        // QComboBox emits activated just for a choice made by the user, not for setCurrentIndex(),
        // so the signal is sent by hand.
        Q_EMIT files->activated(index);
        settle();
    }
    QString shown() const { return inTop<QPlainTextEdit>(QStringLiteral("fileContent"))->toPlainText(); }
};

TEST_F(FileContentViewerTest, LogsShowTheirTailFromAWholeLine)
{
    // The flag tells whether the log is expected whole. 20000 bytes are still shown in full, while
    // 20480 already count as cut and lose their first line.
    const QList<std::pair<int, bool>> sizes{
        {20000, true}, {20480, false}, {30000, false}, {10 * 1024 * 1024, false}};
    for (const auto& [size, whole] : sizes) {
        QByteArray log;
        for (int line = 0; log.size() < size; ++line)
            log += "line " + QByteArray::number(line) + " é ü\n";
        log.truncate(size);
        writeFile(QStringLiteral("app.log"), log);
        const QString tail = FileContentViewerScreen::logTail(file(QStringLiteral("app.log")),
                                                              FileContentViewerScreen::kLogTailBytes);
        if (whole) {
            EXPECT_EQ(tail, QString::fromUtf8(log)) << size;
            continue;
        }
        // The expected tail is worked out on bytes: take the last kLogTailBytes, then drop
        // everything up to the first line break. Half a line or half a character at the cut goes
        // with it.
        const QByteArray last = log.right(FileContentViewerScreen::kLogTailBytes);
        EXPECT_EQ(tail, QString::fromUtf8(last.mid(last.indexOf('\n') + 1))) << size;
        EXPECT_TRUE(tail.startsWith(QStringLiteral("line "))) << "no partial line opens the view";
    }

    auto* viewer = openViewer();
    pick(QStringLiteral("app.log"));
    // The file on disk is the last one the loop wrote, 10 * 1024 * 1024 bytes. The size text is
    // that of the whole file, not of the tail on show.
    EXPECT_EQ(viewer->sizeText(), QStringLiteral("10.0 MB"));
    EXPECT_LE(shown().toUtf8().size(), FileContentViewerScreen::kLogTailBytes);
    EXPECT_FALSE(shown().isEmpty());
    QScrollBar* bar = inTop<QPlainTextEdit>(QStringLiteral("fileContent"))->verticalScrollBar();
    // Without something to scroll, top and bottom would be the same place and the two button
    // checks would prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    clickTop(QStringLiteral("bottomButton"));
    // The bar may need a moment to arrive, so its end position is waited for, not read straight
    // after the click.
    EXPECT_TRUE(test::waitUntil([&] { return bar->value() == bar->maximum(); }));
    harness.grabBoth(QStringLiteral("file_content_viewer"));
    clickTop(QStringLiteral("topButton"));
    EXPECT_TRUE(test::waitUntil([&] { return bar->value() == 0; }));
}

TEST_F(FileContentViewerTest, EachEntryShowsItsFileOrNothing)
{
    writeFile(QStringLiteral("zelvin_setting.json"), "{\n  \"novice\": false\n}\n");
    // The file has some bytes, so the empty view below comes from the kind of file and not from an
    // empty one.
    writeFile(QStringLiteral("db.db"), "SQLite format 3");
    auto* viewer = openViewer();
    // The number is fixed here, so adding or dropping an entry in the viewer means changing this
    // line too.
    ASSERT_EQ(FileContentViewerScreen::entries().size(), 19);
    EXPECT_TRUE(viewer->chosen().isEmpty());
    clickTop(QStringLiteral("moreButton"));
    EXPECT_EQ(test::sheetOverlay(navigator), nullptr) << "no menu without a file";

    pick(QStringLiteral("zelvin_setting.json"));
    EXPECT_EQ(shown(), QStringLiteral("{\n  \"novice\": false\n}\n"));
    EXPECT_EQ(viewer->sizeText(), QStringLiteral("22 B"));
    pick(QStringLiteral("db.db"));
    EXPECT_TRUE(shown().isEmpty()) << "databases are not shown";
    // This file was not written. Picking it must also clear the size left by the file before.
    pick(QStringLiteral("notice.json"));
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_TRUE(viewer->sizeText().isEmpty()) << "a missing file has no size";
}

TEST_F(FileContentViewerTest, MoreMenuRowsAndClearing)
{
    writeFile(QStringLiteral("app.log"), "old line\n");
    writeFile(QStringLiteral("zelvin_subscribe.json"), "{\"items\":[]}");
    openViewer();
    // Only the log among these can be cleared from the menu. The two JSON files can be refreshed
    // and copied, even the one that does not exist, and a database offers no rows at all.
    const QList<std::pair<QString, QStringList>> menus{
        {"app.log", {"refreshRow", "copyRow", "removeRow"}},
        {"zelvin_subscribe.json", {"refreshRow", "copyRow"}},
        {"zelvin_routing_group.json", {"refreshRow", "copyRow"}},
        {"db.db", {}},
    };
    for (const auto& [entry, rows] : menus) {
        pick(entry);
        clickTop(QStringLiteral("moreButton"));
        EXPECT_EQ(sheetRows(), rows) << entry.toStdString();
        // Goes back before the next pick, so that the next menu is opened from the viewer and not
        // over the old one.
        navigator->back();
        settle();
    }

    pick(QStringLiteral("app.log"));
    clickTop(QStringLiteral("moreButton"));
    clickSheetRow(QStringLiteral("copyRow"));
    EXPECT_EQ(clipboard(), QStringLiteral("old line\n"));

    // A growing log shows its new lines after a refresh.
    writeFile(QStringLiteral("app.log"), "old line\nnew line\n");
    clickTop(QStringLiteral("moreButton"));
    clickSheetRow(QStringLiteral("refreshRow"));
    EXPECT_EQ(shown(), QStringLiteral("old line\nnew line\n"));

    clickTop(QStringLiteral("moreButton"));
    clickSheetRow(QStringLiteral("removeRow"));
    // Clearing asks first. The file is touched after okButton, and the text on the page has to
    // empty along with it.
    QDialog* confirm = harness.topDialog(UiRoutes::showConfirmDialog);
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->findChild<QLabel*>(QStringLiteral("messageLabel"))
                    ->text()
                    .startsWith(QStringLiteral("Are you sure to clear the content of the file?")));
    test::click(confirm->findChild<QPushButton*>(QStringLiteral("okButton")));
    settle();
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("app.log")))) << "emptied, not deleted";
    EXPECT_TRUE(readFile(QStringLiteral("app.log")).isEmpty());
    EXPECT_TRUE(shown().isEmpty());

    // Written after the viewer opened, which works because a file is read when it is picked.
    writeFile(QStringLiteral("zelvin_setting.json"), "{}");
    pick(QStringLiteral("zelvin_setting.json"));
    clickTop(QStringLiteral("moreButton"));
    clickSheetRow(QStringLiteral("removeRow"));
    // Looked up again, because the first confirmation has closed and its pointer must not be used
    // any more.
    confirm = harness.topDialog(UiRoutes::showConfirmDialog);
    ASSERT_NE(confirm, nullptr);
    // For the settings file the question also warns of data loss, which sets it apart from
    // clearing a log.
    EXPECT_TRUE(confirm->findChild<QLabel*>(QStringLiteral("messageLabel"))
                    ->text()
                    .contains(QStringLiteral("data loss")));
    test::click(confirm->findChild<QPushButton*>(QStringLiteral("cancelButton")));
    settle();
    EXPECT_EQ(readFile(QStringLiteral("zelvin_setting.json")), "{}") << "cancel keeps the file";
}

}  // namespace
