// A dense settings-like page in the long-text and the right-to-left language, as a reviewer sees it:
// every row title fits without an ellipsis, the page follows the language's direction, and the page
// still works by mouse and keyboard.
#include <QCheckBox>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImage>
#include <QLocale>
#include <QScrollArea>

#include "i18n/app_locale.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "support/screenshot.h"
#include "support/widget_events.h"
#include "ui/common_card.h"
#include "ui/divider.h"
#include "ui/dropdown_button_ex.h"
#include "ui/elided_label.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui_fixture.h"

namespace {

// Switch rows, choice rows, a help text and the action buttons, the way the settings screens put
// them, with their texts written in render() so a language change reaches them.
class SampleSettingsPage : public LasyRenderingState {
public:
    struct Switch {
        QCheckBox* box = nullptr;
        ElidedLabel* title = nullptr;
        std::function<QString(const Translations&)> text;
        bool on = false;
    };

    bool tunMode() const { return switches_[0].on; }
    bool launchAtStartup() const { return switches_[3].on; }
    QString themeChoice() const { return theme_; }
    int savedTimes() const { return saved_; }

protected:
    void setupUi() override
    {
        auto* outer = new QVBoxLayout(this);
        header_ = new PageHeader(this);
        outer->addWidget(header_);

        auto* body = new QWidget(this);
        auto* rows = new QVBoxLayout(body);
        using T = const Translations&;
        const std::function<QString(T)> switchTexts[] = {
            [](T t) { return t.SettingsScreen.tunMode(); },
            [](T t) { return t.SettingsScreen.autoConnectAfterLaunch(); },
            [](T t) { return t.SettingsScreen.autoSetSystemProxy(); },
            [](T t) { return t.SettingsScreen.launchAtStartup(); },
            [](T t) { return t.SettingsScreen.hideAfterLaunch(); },
            [](T t) { return t.SettingsScreen.privateDirect(); },
            [](T t) { return t.SettingsScreen.disconnectWhenQuit(); },
            [](T t) { return t.SettingsScreen.allowOtherHostsConnect(); },
        };
        for (const auto& text : switchTexts) {
            Switch row;
            row.text = text;
            row.title = new ElidedLabel(body);
            row.box = new QCheckBox(body);
            row.box->setObjectName(QStringLiteral("switch%1").arg(switches_.size()));
            const qsizetype index = switches_.size();
            connect(row.box, &QCheckBox::toggled, this,
                    [this, index](bool on) { setState([&] { switches_[index].on = on; }); });
            auto* line = new QHBoxLayout;
            line->addWidget(row.title, 1);
            line->addWidget(row.box);
            rows->addLayout(line);
            switches_.append(row);
        }
        rows->addWidget(new Divider(body));

        intervalTitle_ = new ElidedLabel(body);
        interval_ = new DropdownButtonEx(body);
        themeTitle_ = new ElidedLabel(body);
        themeBox_ = new DropdownButtonEx(body);
        themeBox_->setObjectName(QStringLiteral("themeBox"));
        themeBox_->setOnChanged([this](const std::optional<QVariant>& value) {
            setState([&] { theme_ = value ? value->toString() : QString(); });
        });
        strategyTitle_ = new ElidedLabel(body);
        strategy_ = new DropdownButtonEx(body);
        for (auto [title, box] : {std::pair{intervalTitle_, interval_}, std::pair{themeTitle_, themeBox_},
                                  std::pair{strategyTitle_, strategy_}}) {
            auto* line = new QHBoxLayout;
            line->addWidget(title, 1);
            line->addWidget(box);
            rows->addLayout(line);
        }
        tips_ = new QLabel(body);
        tips_->setWordWrap(true);
        RenderUtils::setColorRole(tips_, ColorRole::invert);
        rows->addWidget(tips_);

        card_ = new CommonCard(body, CommonCard::Options{}, this);
        outer->addWidget(card_);

        auto* buttons = new QHBoxLayout;
        reset_ = new QPushButton(this);
        cancel_ = new QPushButton(this);
        save_ = new QPushButton(this);
        save_->setObjectName(QStringLiteral("saveButton"));
        save_->setProperty("elevated", true);
        connect(save_, &QPushButton::clicked, this, [this] { setState([this] { ++saved_; }); });
        buttons->addWidget(reset_);
        buttons->addStretch(1);
        buttons->addWidget(cancel_);
        buttons->addWidget(save_);
        outer->addLayout(buttons);
        outer->addStretch(1);
    }

    void render() override
    {
        const auto t = context().texts();
        header_->setTitle(t->meta.setting());
        for (Switch& row : switches_)
            row.title->setFullText(row.text(*t));
        intervalTitle_->setFullText(t->SettingsScreen.autoSelectServerInterval());
        const QString minutes = t->meta.minutes();
        interval_->setEntries(
            {{5, QStringLiteral("5 %1").arg(minutes)}, {30, QStringLiteral("30 %1").arg(minutes)}});
        interval_->setInitialValue(QVariant(30));
        themeTitle_->setFullText(t->SettingsScreen.theme());
        themeBox_->setEntries({{QStringLiteral("light"), t->theme.light()},
                               {QStringLiteral("dark"), t->theme.dark()},
                               {QStringLiteral("system"), t->theme.auto_()}});
        themeBox_->setInitialValue(QVariant(QStringLiteral("system")));
        strategyTitle_->setFullText(t->downloadProxyStrategy());
        strategy_->setEntries({{0, t->proxyStrategy.perferProxy()}, {1, t->proxyStrategy.onlyDirect()}});
        strategy_->setInitialValue(QVariant(0));
        RenderUtils::setText(tips_, t->SettingsScreen.autoSelectServerIntervalTips());
        RenderUtils::setText(reset_, t->meta.reset());
        RenderUtils::setText(cancel_, t->meta.cancel());
        RenderUtils::setText(save_, t->meta.save());
    }

private:
    PageHeader* header_ = nullptr;
    CommonCard* card_ = nullptr;
    QList<Switch> switches_;
    ElidedLabel* intervalTitle_ = nullptr;
    DropdownButtonEx* interval_ = nullptr;
    ElidedLabel* themeTitle_ = nullptr;
    DropdownButtonEx* themeBox_ = nullptr;
    ElidedLabel* strategyTitle_ = nullptr;
    DropdownButtonEx* strategy_ = nullptr;
    QLabel* tips_ = nullptr;
    QPushButton* reset_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
    QString theme_;
    int saved_ = 0;
};

class LanguageScreenshotTest : public UiTest {
protected:
    void SetUp() override
    {
        // The tables the program carries, not a test folder.
        Translations::setTableDirForTest({});
        Translations::resetTablesForTest();
        LocaleSettings::instance().resetForTest();
        UiTest::SetUp();
    }
    void TearDown() override
    {
        navigator->setLayoutDirection(Qt::LeftToRight);
        UiTest::TearDown();
        LocaleSettings::instance().resetForTest();
        Translations::resetTablesForTest();
    }

    // Shows the sample page in `locale`, checks that nothing on it is cut short, uses it by mouse and
    // keyboard, and leaves a grab in both themes. `saveText` is what the user looks for to click; an
    // empty one only asks for the language's own text rather than the English fallback.
    void showUseAndGrab(AppLocale locale, const QString& saveText)
    {
        const QString tag = languageTag(locale);
        test::run(LocaleSettings::instance().setLocale(locale));
        // The direction comes with the language; the toolkit mirrors layouts and text from it.
        const Qt::LayoutDirection direction =
            QLocale(tag).textDirection() == Qt::RightToLeft ? Qt::RightToLeft : Qt::LeftToRight;
        navigator->setLayoutDirection(direction);
        auto* page = new SampleSettingsPage;
        navigator->push(page, QStringLiteral("sample_") + tag);
        settle();

        auto* save = page->findChild<QPushButton*>("saveButton");
        ASSERT_NE(save, nullptr);
        if (saveText.isEmpty())
            EXPECT_NE(save->text(), QStringLiteral("Save"));
        else
            EXPECT_EQ(save->text(), saveText);
        EXPECT_EQ(page->layoutDirection(), direction);

        // Nothing on the page is cut short at the window's width.
        for (auto* label : page->findChildren<ElidedLabel*>()) {
            EXPECT_EQ(label->text(), label->fullText()) << label->fullText().toStdString();
        }
        for (auto* button : page->findChildren<QPushButton*>())
            EXPECT_LE(button->sizeHint().width(), button->width()) << button->text().toStdString();
        // A choice box squeezed below its longest entry clips that entry without an ellipsis.
        for (auto* box : page->findChildren<DropdownButtonEx*>())
            EXPECT_LE(box->sizeHint().width(), box->width()) << box->currentText().toStdString();

        // A user switches TUN on with a click and "launch at startup" with the space bar, steps the
        // theme box up to the dark theme and saves.
        page->findChild<QCheckBox*>("switch0")->click();
        auto* launch = page->findChild<QCheckBox*>("switch3");
        launch->setFocus();
        test::pressKey(launch, Qt::Key_Space);
        auto* themeBox = page->findChild<DropdownButtonEx*>("themeBox");
        themeBox->setFocus();
        test::pressKey(themeBox, Qt::Key_Up);
        save->click();
        settle();
        EXPECT_TRUE(page->tunMode());
        EXPECT_TRUE(page->launchAtStartup());
        // Qt's own boxes wear the program's look in every language: a ticked box the green of the list
        // rows' check marks, an unticked one none of it, and a choice box the blue frame of the fields.
        const auto shows = [](QWidget* widget, const QColor& colour) {
            const QImage image = widget->grab().toImage();
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                            std::abs(pixel.blue() - colour.blue()) <
                        40)
                        return true;
                }
            return false;
        };
        for (const char* theme : {"light", "dark"}) {
            SCOPED_TRACE(theme);
            Themes::instance().setTheme(theme, true);
            settle();
            EXPECT_TRUE(shows(page->findChild<QCheckBox*>("switch0"), QColor(Themes::checkGreen)));
            EXPECT_FALSE(shows(page->findChild<QCheckBox*>("switch1"), QColor(Themes::checkGreen)));
            EXPECT_TRUE(shows(themeBox, Themes::instance().themeData().selected));
        }
        EXPECT_EQ(page->themeChoice(), "dark");
        EXPECT_EQ(page->savedTimes(), 1);

        for (const char* theme : {"light", "dark"}) {
            Themes::instance().setTheme(theme, true);
            settle();
            EXPECT_FALSE(test::saveScreenshot(navigator->window(),
                                              QStringLiteral("language_settings_%1_%2").arg(tag, theme))
                             .isEmpty());
        }
        Themes::instance().setTheme("light", true);
        navigator->pop();
        settle();
    }
};

TEST_F(LanguageScreenshotTest, DenseSettingsPageInGermanAndArabic)
{
    const struct {
        AppLocale locale;
        const char* saveText;
    } cases[] = {{AppLocale::de, "Speichern"}, {AppLocale::ar, "حفظ"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(languageTag(c.locale).toStdString());
        showUseAndGrab(c.locale, QString::fromUtf8(c.saveText));
    }
}

// The Cyrillic, the Thai and the Traditional Chinese page. Thai and Chinese need fonts a system may
// lack; without one the grab shows boxes where the text should be.
struct ScriptPageCase {
    AppLocale locale;
    const char* saveText;  // empty: any text but the English one
    QFontDatabase::WritingSystem script;
};

// GoogleTest would otherwise print the case's bytes, padding included, which memcheck reports as reads
// of uninitialised memory.
void PrintTo(const ScriptPageCase& c, std::ostream* out)
{
    *out << languageTag(c.locale).toStdString();
}

class LanguageScriptScreenshotTest : public LanguageScreenshotTest,
                                     public ::testing::WithParamInterface<ScriptPageCase> {};

TEST_P(LanguageScriptScreenshotTest, DenseSettingsPageFitsAndShowsItsScript)
{
    const ScriptPageCase& c = GetParam();
    const QString tag = languageTag(c.locale);
    if (!QFile::exists(QStringLiteral(":/i18n/strings_%1.json").arg(QString(tag).replace('-', '_'))))
        GTEST_SKIP() << "the program carries no " << tag.toStdString() << " table yet";
    EXPECT_FALSE(QFontDatabase::families(c.script).isEmpty())
        << "no font covers the script of " << tag.toStdString() << ": run scripts/install-deps.sh";
    showUseAndGrab(c.locale, QString::fromUtf8(c.saveText));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, LanguageScriptScreenshotTest,
    ::testing::Values(ScriptPageCase{AppLocale::ru, "Сохранить", QFontDatabase::Cyrillic},
                      ScriptPageCase{AppLocale::th, "", QFontDatabase::Thai},
                      ScriptPageCase{AppLocale::zhTw, "", QFontDatabase::TraditionalChinese}),
    [](const ::testing::TestParamInfo<ScriptPageCase>& info) {
        return QString(languageTag(info.param.locale)).replace('-', '_').toStdString();
    });

}  // namespace
