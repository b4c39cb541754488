// Every page the program registers, opened as a user first meets it in the window's default size, in a
// left-to-right language, the long-text one and a right-to-left one: no title or value cut short (a
// label's or a row's), and no text input that does not look like one. The painted lists full of long
// names, in the narrow and the wide window: no word broken inside, nothing cut without an ellipsis.
#include <gtest/gtest.h>
#include <QAbstractSpinBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ui/dropdown_button_ex.h"
#include "ui/group_expansion.h"
#include "ui/ui_routes.h"

#include "connections_feed.h"
#include "core/vpn_service/vpn_service_native_calls.h"
#include "foundation/local_storage.h"
#include "home_fixture.h"
#include "i18n/app_locale.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "outbound_fixture.h"
#include "platform/desktop_proxy_setting.h"
#include "platform/vpn_service_platform_native.h"
#include "screens/home/home_routes.h"
#include "screens/home/server_select_screen.h"
#include "screens/monitor/monitor_routes.h"
#include "screens/monitor/net_connections_screen.h"
#include "screens/online/online_routes.h"
#include "screens/options/options_routes.h"
#include "screens/outbound/outbound_routes.h"
#include "screens/profiles/my_profiles_screen.h"
#include "screens/profiles/profiles_routes.h"
#include "screens/routing/diversion_rules_screen.h"
#include "screens/routing/routing_routes.h"
#include "screens/settings/settings_routes.h"
#include "settings_kit/settings_kit_routes.h"
#include "stores/diversion_custom_rules.h"
#include "support/screen_faults.h"
#include "support/screen_harness.h"
#include "support/temp_profile_dir.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "ui/elided_label.h"
#include "ui/route_registry.h"
#include "ui/text_field_ex.h"
#include "ui/translation_provider.h"

namespace {

void reportFaults(AppLocale locale, const QString& screen, const QWidget* page)
{
    for (const QString& fault : test::screenFaults(page))
        ADD_FAILURE() << languageCode(locale).toStdString() << " " << screen.toStdString() << ": "
                      << fault.toStdString();
}

// The language tables the program carries, with the window's direction following the language.
void useShippedLanguages()
{
    Translations::setTableDirForTest({});
    Translations::resetTablesForTest();
    LocaleSettings::instance().resetForTest();
    TranslationProvider::install();
}

void leaveLanguages()
{
    LocaleSettings::instance().resetForTest();
    Translations::resetTablesForTest();
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

constexpr AppLocale kCheckedLanguages[] = {AppLocale::en, AppLocale::de, AppLocale::ar};

// Every screen area's pages, as the program registers them at start.
void registerEveryArea(RouteRegistry& routes)
{
    SettingsKitRoutes::registerRoutes(routes);
    SettingsRoutes::registerRoutes(routes);
    HomeRoutes::registerRoutes(routes);
    ProfilesRoutes::registerRoutes(routes);
    RoutingRoutes::registerRoutes(routes);
    OptionsRoutes::registerRoutes(routes);
    OutboundRoutes::registerRoutes(routes);
    OnlineRoutes::registerRoutes(routes);
    MonitorRoutes::registerRoutes(routes);
}

// One case per registered route, named after it: a failure names its page, and the shards of the area
// share the pages out.
struct RouteCase {
    QString route;
    std::string caseName;
};

void PrintTo(const RouteCase& c, std::ostream* out)
{
    *out << c.route.toStdString();
}

// A case name is letters, digits and underscores; the route's other characters become underscores,
// and a name two routes would share gets the route's place in the list as well.
std::vector<RouteCase> registeredRoutes()
{
    RouteRegistry routes;
    registerEveryArea(routes);
    std::vector<RouteCase> cases;
    std::set<std::string> taken;
    const QStringList names = routes.names();
    for (qsizetype i = 0; i < names.size(); ++i) {
        std::string caseName;
        for (const QChar c : names[i])
            caseName += c.isLetterOrNumber() && c.unicode() < 0x80 ? char(c.unicode()) : '_';
        if (!taken.insert(caseName).second) {
            caseName += '_' + std::to_string(i);
            taken.insert(caseName);
        }
        cases.push_back({names[i], caseName});
    }
    return cases;
}

class ScreenCheckTest : public test::TempProfileDir, public ::testing::WithParamInterface<RouteCase> {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        useShippedLanguages();
        // The home page as a returning user meets it: the agreement was accepted at the first start.
        LocalStorage::write(QStringLiteral("userAgreementAgreedKey"), QStringLiteral("true"));
        registerEveryArea(harness.routes);
        harness.open();
    }
    void TearDown() override
    {
        harness.close();
        leaveLanguages();
        TempProfileDir::TearDown();
    }

    test::ScreenHarness harness;
};

TEST(ScreenCheckRoutes, EveryAreaRegistersPages)
{
    EXPECT_FALSE(registeredRoutes().empty());
}

// A route constant an area declares but never registers compiles, and its push opens nothing. The
// constants are read from the areas' route headers below `root` (a tree laid out as the repository): a
// name is a literal, the kit's group prefix and a literal, or another constant's name. A group page
// opens with its rows in hand (`GroupScreen::open`), so it needs a factory only where the program pushes
// it by its route. Answers each constant without a factory and each declaration the reading misses.
QStringList routesWithoutFactory(const QString& root, const std::function<bool(const QString&)>& registered)
{
    QSet<QString> pushed;
    static const QRegularExpression push(QStringLiteral(R"re(\bpush\(\s*(\w+Routes::\w+))re"));
    QDirIterator sources(root + QStringLiteral("/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                         QDir::Files, QDirIterator::Subdirectories);
    while (sources.hasNext()) {
        QFile file(sources.next());
        if (file.open(QIODevice::ReadOnly))
            for (const QRegularExpressionMatch& m : push.globalMatch(QString::fromUtf8(file.readAll())))
                pushed.insert(m.captured(1));
    }
    QStringList headers{QStringLiteral("src/settings_kit/settings_kit_routes.h")};
    QDirIterator areas(root + QStringLiteral("/src/screens"), {QStringLiteral("*_routes.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (areas.hasNext())
        headers << QDir(root).relativeFilePath(areas.next());

    static const QRegularExpression declaration(
        QStringLiteral(R"re(static\s+inline\s+const\s+TypedRoute<[^;{]*?>\s+(\w+)\s*\{([^}]*)\})re"));
    static const QRegularExpression literal(QStringLiteral(R"re(^QStringLiteral\("([^"]+)"\)$)re"));
    static const QRegularExpression grouped(
        QStringLiteral(R"re(^SettingsKitRoutes::groupScreenPrefix\s*\+\s*QStringLiteral\("([^"]+)"\)$)re"));
    static const QRegularExpression alias(QStringLiteral(R"re(^(\w+)\.name$)re"));
    static const QRegularExpression areaName(QStringLiteral(R"re(\bstruct\s+(\w+Routes)\s*\{)re"));
    static const QRegularExpression anyRoute(QStringLiteral(R"re(\bconst\s+TypedRoute<)re"));
    QStringList faults;
    for (const QString& header : headers) {
        QFile file(root + QLatin1Char('/') + header);
        if (!file.open(QIODevice::ReadOnly)) {
            faults << header + QStringLiteral(": unreadable");
            continue;
        }
        const QString text = QString::fromUtf8(file.readAll());
        const QString area = areaName.match(text).captured(1);
        QHash<QString, QString> names;
        qsizetype read = 0;
        for (const QRegularExpressionMatch& m : declaration.globalMatch(text)) {
            const QString constant = m.captured(1);
            const QString init = m.captured(2).simplified();
            QString name;
            if (const auto l = literal.match(init); l.hasMatch())
                name = l.captured(1);
            else if (const auto g = grouped.match(init); g.hasMatch())
                name = SettingsKitRoutes::groupScreenPrefix + g.captured(1);
            else if (const auto a = alias.match(init); a.hasMatch())
                name = names.value(a.captured(1));
            ++read;
            if (name.isEmpty()) {
                faults << QStringLiteral("%1: the name of %2 is not one the check reads: %3")
                              .arg(header, constant, init);
                continue;
            }
            names.insert(constant, name);
            if (name.startsWith(SettingsKitRoutes::groupScreenPrefix) &&
                !pushed.contains(area + QStringLiteral("::") + constant))
                continue;
            if (!registered(name))
                faults << QStringLiteral("%1: %2 (\"%3\") has no factory").arg(header, constant, name);
        }
        if (read != text.count(anyRoute))
            faults << header + QStringLiteral(": a route constant the check misreads");
    }
    return faults;
}

TEST(ScreenCheckRoutes, EveryTypedRouteConstantHasAFactory)
{
    RouteRegistry routes;
    registerEveryArea(routes);
    const QString root = test::sourceDir();
    ASSERT_TRUE(QFile::exists(root + QStringLiteral("/src/screens/home/home_routes.h")));
    const QStringList faults =
        routesWithoutFactory(root, [&routes](const QString& name) { return routes.contains(name); });
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// A planted area: a constant nobody registers, a group page pushed by its route without a factory, a
// name the reading cannot make out and a declaration it misreads fail; a registered constant, an alias
// of one and a group page opened with its rows pass.
TEST(ScreenCheckRoutes, APlantedRouteWithoutAFactoryFails)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const auto plant = [&root](const QString& path, const QByteArray& text) {
        QDir().mkpath(QFileInfo(root.filePath(path)).path());
        QFile file(root.filePath(path));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    ASSERT_TRUE(
        plant(QStringLiteral("src/settings_kit/settings_kit_routes.h"), "struct SettingsKitRoutes {\n};\n"));
    ASSERT_TRUE(
        plant(QStringLiteral("src/screens/area/area_routes.h"),
              "struct AreaRoutes {\n"
              "    static inline const TypedRoute<> listed{QStringLiteral(\"AreaListed\")};\n"
              "    static inline const TypedRoute<QString> sameAsListed{listed.name};\n"
              "    static inline const TypedRoute<> lost{QStringLiteral(\"AreaLost\")};\n"
              "    static inline const TypedRoute<> opened{SettingsKitRoutes::groupScreenPrefix + "
              "QStringLiteral(\"Opened\")};\n"
              "    static inline const TypedRoute<> pushedGroup{SettingsKitRoutes::groupScreenPrefix +\n"
              "                                                  QStringLiteral(\"Pushed\")};\n"
              "    static inline const TypedRoute<> made{nameOf(\"AreaMade\")};\n"
              "    const TypedRoute<int> hidden = TypedRoute<int>(QStringLiteral(\"AreaHidden\"));\n"
              "};\n"));
    ASSERT_TRUE(plant(
        QStringLiteral("src/screens/area/area_screen.cpp"),
        "void open(Navigator* n) { n->push(AreaRoutes::pushedGroup); n->push(AreaRoutes::listed); }\n"));
    const QStringList faults = routesWithoutFactory(
        root.path(), [](const QString& name) { return name == QLatin1String("AreaListed"); });
    const QString header = QStringLiteral("src/screens/area/area_routes.h");
    EXPECT_EQ(
        faults.join(QLatin1Char('\n')).toStdString(),
        (QStringList{header + QStringLiteral(": lost (\"AreaLost\") has no factory"),
                     header + QStringLiteral(": pushedGroup (\"") + SettingsKitRoutes::groupScreenPrefix +
                         QStringLiteral("Pushed\") has no factory"),
                     header + QStringLiteral(": the name of made is not one the check reads: "
                                             "nameOf(\"AreaMade\")"),
                     header + QStringLiteral(": a route constant the check misreads")})
            .join(QLatin1Char('\n'))
            .toStdString());
}

TEST_P(ScreenCheckTest, ShowsItsTextsWholeAndItsInputsAsInputs)
{
    const QString& name = GetParam().route;
    // Pages whose long titles and bare fields were met by users, for a reviewer's eye.
    static const QHash<QString, QString> kGrabbed{
        {QStringLiteral("GroupScreen:Mixed"), QStringLiteral("group_mixed")},
        {QStringLiteral("DiversionRulesCustomSetScreen"), QStringLiteral("diversion_rules_custom_set")},
        {QStringLiteral("NetInterfacesScreen"), QStringLiteral("net_interfaces")},
        {QStringLiteral("HomeScreen"), QStringLiteral("home")},
    };
    bool opened = false;
    for (const AppLocale locale : kCheckedLanguages) {
        test::run(LocaleSettings::instance().setLocale(locale));
        Navigator* navigator = harness.navigator();
        const qsizetype before = navigator->routeNames().size();
        // The home page opens with the launch link the program was started with: none.
        auto pushed = name == HomeRoutes::homeScreen.name ? navigator->push(HomeRoutes::homeScreen, QString())
                                                          : navigator->push(TypedRoute<>{name});
        test::ScreenHarness::settle();
        if (navigator->routeNames().size() <= before)
            continue;
        opened = true;
        const Route* top = harness.top();
        ASSERT_NE(top, nullptr);
        if (top->widget)
            reportFaults(locale, name, top->widget);
        if (kGrabbed.contains(name))
            harness.grabBoth(kGrabbed[name] + QLatin1Char('_') + languageCode(locale));
        // A page may answer its opening with an alert (a tool this system lacks): that closes too.
        ASSERT_TRUE(test::waitUntil([&] {
            if (navigator->routeNames().size() > before)
                navigator->pop();
            return navigator->routeNames().size() == before;
        })) << languageCode(locale).toStdString()
            << ": the page does not close";
    }
    if (!opened)
        GTEST_SKIP() << "the route opens nothing without its argument";
}

INSTANTIATE_TEST_SUITE_P(Routes, ScreenCheckTest, ::testing::ValuesIn(registeredRoutes()),
                         [](const ::testing::TestParamInfo<RouteCase>& info) { return info.param.caseName; });

// The server editor is opened with a server in hand, never by name: every form the add offers.
class ServerFormCheckTest : public OutboundEditorFixture {
protected:
    void SetUp() override
    {
        OutboundEditorFixture::SetUp();
        useShippedLanguages();
        list = new test::BlankScreen;
        navigator = harness.open(list, QStringLiteral("MyProfilesScreen"));
    }
    void TearDown() override
    {
        leaveLanguages();
        OutboundEditorFixture::TearDown();
    }

    QStringList offeredTypes()
    {
        QStringList types;
        startAdd(profile);
        if (QDialog* dialog = harness.topDialog(UiRoutes::showStringPickerDialog)) {
            auto* dropdown = dialog->findChild<DropdownButtonEx*>(QStringLiteral("dropdown"));
            for (int i = 0; dropdown && i < dropdown->count(); ++i)
                types << dropdown->itemText(i);
            test::click(dialog->findChild<QPushButton*>(QStringLiteral("cancelButton")));
            settle();
        }
        return types;
    }

    ServerConfigGroupItemPtr profile;
};

TEST_F(ServerFormCheckTest, EveryProtocolFormShowsItsInputsAsInputsAndItsTextsWhole)
{
    profile = addProfile({});
    const QStringList types = offeredTypes();
    ASSERT_GT(types.size(), 10) << "the add offers the protocols";
    for (const AppLocale locale : kCheckedLanguages) {
        test::run(LocaleSettings::instance().setLocale(locale));
        for (const QString& type : types) {
            startAdd(profile);
            pickType(type);
            ASSERT_EQ(harness.topName(), "GroupScreen:add-edit:" + type);
            reportFaults(locale, type, topPage());
            if (type == QStringLiteral("wireguard"))
                harness.grabBoth(QStringLiteral("group_outbound_form_wireguard_") + languageCode(locale));
            back();
            ASSERT_TRUE(test::waitUntil([&] { return navigator->routeNames().size() == 1; }))
                << type.toStdString();
        }
    }
}

// The check of one laid-out text, over small layouts made for it: what a reader sees broken is found,
// a break between words and a cut that shows its ellipsis are not.
TEST(LaidOutTextCheck, FindsWordsBrokenInsideAndEndsLostWithoutAnEllipsis)
{
    const QString e(QChar(0x2026));
    struct Case {
        const char* name;
        QString text;
        QStringList lines;
        const char* fault;  // what the check says, none for a sound layout
        QSize box = {400, 60};
    };
    const Case cases[] = {
        {"between words",
         "Hochgeschwindigkeit Server Frankfurt",
         {"Hochgeschwindigkeit", "Server Frankfurt"},
         nullptr},
        {"inside a word",
         "Hochgeschwindigkeit Server",
         {"Hochgeschwindigkei", "t Server"},
         "broken inside a word"},
        {"a word wider than its line, then the next",
         "Donaudampfschifffahrt Wien",
         {"Donaudampf" + e, "Wien"},
         nullptr},
        {"the end cut with an ellipsis", "Alpha Beta Gamma", {"Alpha", "Beta Ga" + e}, nullptr},
        {"the end dropped", "Alpha Beta Gamma", {"Alpha", "Beta"}, "loses its end without an ellipsis"},
        {"a joining letter before the ellipsis", "خادم الأوروبية", {"خادم الأور\u200d" + e}, nullptr},
        {"other words", "Alpha Beta", {"Alpha", "Gamma"}, "drawn as other words"},
        {"a line wider than its box", "Alpha", {"Alpha"}, "wider than its box", {4, 60}},
        {"lines below the box",
         "Alpha Beta",
         {"Alpha", "Beta"},
         "more lines than its box is high",
         {400, 10}},
    };
    const QFont font = RowPainter::font(QGuiApplication::font(), 10);
    for (const Case& c : cases) {
        const QStringList faults = test::laidOutFaults({c.text, font, c.box, 3, c.lines});
        if (!c.fault) {
            EXPECT_TRUE(faults.isEmpty()) << c.name << ": " << faults.join(QLatin1Char('\n')).toStdString();
            continue;
        }
        ASSERT_EQ(faults.size(), 1) << c.name << ": " << faults.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(faults[0].contains(QLatin1String(c.fault))) << c.name << ": " << faults[0].toStdString();
    }
}

// Names as users give them: German compounds, Russian and Arabic words, a flag, a word wider than any
// row, and long hosts.
const QString kCompound = QStringLiteral("Hochgeschwindigkeitsverbindung Frankfurt am Main Rechenzentrum 01");
const QString kOneWord = QStringLiteral("Donaudampfschifffahrtsgesellschaftskapitänswitwenrentenserver");
const QStringList kServerNames{
    kCompound,
    kOneWord,
    QStringLiteral("🇩🇪 Datenschutzfreundlicher Zwischenspeicherserver Düsseldorf"),
    QStringLiteral("Высокоскоростной сервер Санкт-Петербург Международный узел"),
    QStringLiteral("خادم عالي السرعة في دبي للاتصالات الدولية الآمنة"),
    QStringLiteral("edge-frankfurt-01.hochgeschwindigkeit.example.net"),
};

ServerConfigGroupItemPtr longNamedGroup(const QString& id, const QString& remark, const QStringList& tags)
{
    auto group = std::make_shared<ServerConfigGroupItem>();
    group->groupid = id;
    group->remark = remark;
    group->type = SubscriptionLinkType::singbox;
    int port = 4000;
    for (const QString& tag : tags) {
        auto server = std::make_shared<ProxyConfig>();
        server->fromJson(Json{{"type", "vless"},
                              {"tag", tag.toStdString()},
                              {"server", "edge-frankfurt-01.hochgeschwindigkeit.example.net"},
                              {"server_port", ++port},
                              {"uuid", "bf000d23-0752-40b4-affe-68f7707a9661"}});
        server->setGroupid(id);
        group->servers.append(server);
    }
    return group;
}

constexpr AppLocale kPaintedLanguages[] = {AppLocale::en, AppLocale::de, AppLocale::ru, AppLocale::ar};
constexpr QSize kWindowSizes[] = {{400, 700}, {1280, 900}};

// The home page over the stand-in core with profiles of long names, in each language and window size.
class PaintedRowsCheckTest : public HomeFixture {
protected:
    void beforeHome() override
    {
        useShippedLanguages();
        auto& items = ServerManager::getConfig().items;
        items.append(longNamedGroup(
            QStringLiteral("long-de"),
            QStringLiteral("Arbeitsplatzabonnement Hochgeschwindigkeitsserver Europa"), kServerNames));
        items.append(longNamedGroup(QStringLiteral("long-ru"),
                                    QStringLiteral("Подписка на высокоскоростные серверы Европы"),
                                    kServerNames.mid(3)));
        items.append(longNamedGroup(QStringLiteral("long-ar"),
                                    QStringLiteral("اشتراك الخوادم الأوروبية السريعة"), kServerNames.mid(4)));
    }
    void TearDown() override
    {
        GroupExpansion::resetForTest();
        leaveLanguages();
        HomeFixture::TearDown();
    }

    // Each language and window size in turn; `check` runs with the place named for a failure.
    void inEveryLanguageAndSize(
        const std::function<void(const std::string& where, const QString& grab, bool narrow)>& check)
    {
        for (const AppLocale locale : kPaintedLanguages) {
            test::run(LocaleSettings::instance().setLocale(locale));
            for (const QSize size : kWindowSizes) {
                navigator->resize(size);
                test::ScreenHarness::settle();
                const QString at =
                    QStringLiteral("%1_%2x%3").arg(languageCode(locale)).arg(size.width()).arg(size.height());
                // Grabs in a left-to-right language, the long-text one and the right-to-left one.
                const bool grabbed = locale == AppLocale::de || locale == AppLocale::ar;
                check(at.toStdString(), grabbed ? at : QString(), size.width() < 800);
                if (HasFatalFailure())
                    return;
            }
        }
    }

    // Scrolls `list` from its top to its end a page at a time, as a user reads it, and reports what the
    // page shows broken at each stop; answers what the row painter laid out on the way.
    QList<RowPainter::LaidOut> checkWhileScrolling(QAbstractItemView* list, const std::string& where)
    {
        QSet<QString> reported;
        QList<RowPainter::LaidOut> seen;
        QScrollBar* bar = list->verticalScrollBar();
        bar->setValue(0);
        test::ScreenHarness::settle();
        while (true) {
            for (const QString& fault : test::screenFaults(navigator->currentPage()))
                if (!reported.contains(fault)) {
                    reported.insert(fault);
                    ADD_FAILURE() << where << ": " << fault.toStdString();
                }
            seen += test::laidOutRowTexts(list);
            if (bar->value() >= bar->maximum())
                return seen;
            bar->setValue(std::min(bar->maximum(), bar->value() + bar->pageStep()));
            test::ScreenHarness::settle();
        }
    }

    // Whether `name` was laid out on its way through the list, over more than one line when `wrapped`.
    static bool shows(const QList<RowPainter::LaidOut>& seen, const QString& name, bool wrapped)
    {
        return std::any_of(seen.cbegin(), seen.cend(), [&](const RowPainter::LaidOut& laidOut) {
            return laidOut.text.contains(name) && (!wrapped || laidOut.lines.size() > 1);
        });
    }

    void leave()
    {
        test::click(navigator->currentPage()->findChild<QWidget*>(QStringLiteral("backButton")));
        ASSERT_TRUE(test::waitUntil([&] { return navigator->routeNames().size() == 1; }));
    }
};

TEST_F(PaintedRowsCheckTest, TheProfileListBreaksLongNamesBetweenWords)
{
    inEveryLanguageAndSize([&](const std::string& where, const QString& grab, bool narrow) {
        navigator->push(ProfilesRoutes::myProfilesScreen);
        test::ScreenHarness::settle();
        auto* screen = qobject_cast<MyProfilesScreen*>(navigator->currentPage());
        ASSERT_NE(screen, nullptr) << where;
        if (auto* expandAll = screen->findChild<QWidget*>(QStringLiteral("expandAllButton"));
            expandAll->isVisible()) {
            test::click(expandAll);
            test::ScreenHarness::settle();
        }
        if (!grab.isEmpty())
            harness.grabBoth(QStringLiteral("painted_my_profiles_") + grab);
        const QList<RowPainter::LaidOut> seen = checkWhileScrolling(screen->list(), where);
        EXPECT_TRUE(shows(seen, kOneWord, false)) << where << ": the servers are listed";
        EXPECT_TRUE(shows(seen, QStringLiteral("Hochgeschwindigkeitsserver"), false)) << where;
        EXPECT_TRUE(shows(seen, kCompound, narrow)) << where << ": a long name takes more than one line";
        leave();
    });
}

TEST_F(PaintedRowsCheckTest, TheServerListBreaksLongNamesAndTypesBetweenWords)
{
    inEveryLanguageAndSize([&](const std::string& where, const QString& grab, bool narrow) {
        test::click(home->findChild<QWidget*>(QStringLiteral("serverSelectCard")), QPoint(30, 30));
        test::ScreenHarness::settle();
        auto* screen = qobject_cast<ServerSelectScreen*>(navigator->currentPage());
        ASSERT_NE(screen, nullptr) << where;
        for (const QString& id :
             {QStringLiteral("long-de"), QStringLiteral("long-ru"), QStringLiteral("long-ar")}) {
            if (ServerSelectScreen::expandGroup().contains(id))
                continue;
            const int row = screen->model().find([&](const ServerSelectRow& r) {
                return r.kind == ServerSelectRowKind::groupTitle && r.group->groupid == id;
            });
            ASSERT_GE(row, 0) << where << " " << id.toStdString();
            screen->list()->scrollTo(screen->model().index(row), QAbstractItemView::PositionAtCenter);
            test::ScreenHarness::settle();
            test::click(screen->list()->viewport(), screen->list()->pointOf(row, ServerSelectHit::expand));
            test::ScreenHarness::settle();
        }
        if (!grab.isEmpty())
            harness.grabBoth(QStringLiteral("painted_server_select_") + grab);
        const QList<RowPainter::LaidOut> seen = checkWhileScrolling(screen->list(), where);
        EXPECT_TRUE(shows(seen, kOneWord, false)) << where << ": the servers are listed";
        EXPECT_TRUE(shows(seen, kCompound, narrow)) << where << ": a long name takes more than one line";
        leave();
    });
}

TEST_F(PaintedRowsCheckTest, TheConnectionListShowsLongHostsWholeOrWithAnEllipsis)
{
    const QString message = ::message({
        conn(QStringLiteral("c1"),
             QStringLiteral("very-long-subdomain-for-a-test.eu-central-1.compute.example-cloud-provider.com"),
             8400000, 120000,
             QStringLiteral("/opt/Hochgeschwindigkeitsbrowser/bin/hochgeschwindigkeitsbrowser"),
             QStringLiteral("domain_suffix=example-cloud-provider.com => route(") + kCompound +
                 QLatin1Char(')')),
        conn(QStringLiteral("c2"), QStringLiteral("пример-сайта.рф"), 4000, 2000,
             QStringLiteral("/usr/bin/curl")),
        conn(QStringLiteral("c3"), QStringLiteral("مثال.إختبار"), 0, 0),
    });
    inEveryLanguageAndSize([&](const std::string& where, const QString& grab, bool) {
        ScriptedFeed feed;
        auto* screen = harness.push(new NetConnectionsScreen({feed.url(), false}),
                                    QStringLiteral("NetConnectionsScreen"));
        ASSERT_TRUE(test::waitUntil([&] { return feed.connected(); })) << where;
        feed.send(message);
        ASSERT_TRUE(test::waitUntil([&] { return screen->rows().rowCount() >= 3 && screen->idle(); }))
            << where;
        test::ScreenHarness::settle();
        if (!grab.isEmpty())
            harness.grabBoth(QStringLiteral("painted_connections_") + grab);
        checkWhileScrolling(screen->list(), where);
        leave();
    });
}

// The rule-set cards of the diversion overview: with no code of its own a card says what belongs in it
// and how to get there, whole, in every language; a card with a row of its own needs no such line.
TEST_F(PaintedRowsCheckTest, EmptyRuleSetCardsSayWhatTheyHoldInEveryLanguage)
{
    SettingConfig& settings = SettingManager::getConfig();
    settings.rule_sets.enable_geosite = true;
    settings.rule_sets.enable_geoip = true;
    settings.rule_sets.enable_acl = true;
    settings.region_code = QStringLiteral("CN");
    settings.rule_sets.auto_append_region_geosite = false;
    settings.rule_sets.auto_append_region_geoip = true;
    ServerManager::getUse().geosite.clear();
    ServerManager::getUse().geoip.clear();
    ServerManager::getUse().acl.clear();
    const QString grabbedIn[] = {QStringLiteral("de"), QStringLiteral("ar")};
    for (int l = int(AppLocale::en); l <= int(AppLocale::zhTw); ++l) {
        const AppLocale locale = AppLocale(l);
        const std::string where = languageCode(locale).toStdString() + scriptCode(locale).toStdString();
        test::run(LocaleSettings::instance().setLocale(locale));
        auto* screen = harness.push(new DiversionRulesScreen, QStringLiteral("DiversionRulesScreen"));
        // The note under each title, by the card it stands in.
        QHash<QString, QString> notes;
        const auto& rows = screen->rows().allRows();
        for (qsizetype i = 1; i < rows.size(); ++i)
            if (rows[i].kind == DiversionRulesRow::Kind::note)
                notes.insert(rows[i - 1].name, rows[i].name);
        EXPECT_EQ(notes.size(), 2) << where << ": GeoSite and ACL hold no code, GeoIP its region";
        EXPECT_TRUE(notes.value(QStringLiteral("ACL")).contains(QStringLiteral("acl:Google"))) << where;
        EXPECT_FALSE(notes.contains(QStringLiteral("GeoIP"))) << where;
        const auto geoSite = std::find_if(notes.cbegin(), notes.cend(), [](const QString& note) {
            return note.contains(QStringLiteral("geosite:google"));
        });
        EXPECT_NE(geoSite, notes.cend()) << where;
        const QList<RowPainter::LaidOut> seen = checkWhileScrolling(screen->list(), where);
        for (const QString& note : std::as_const(notes)) {
            const auto laidOut =
                std::find_if(seen.cbegin(), seen.cend(),
                             [&](const RowPainter::LaidOut& text) { return text.text == note; });
            ASSERT_NE(laidOut, seen.cend()) << where << ": the note is painted";
            EXPECT_FALSE(laidOut->lines.last().endsWith(QChar(0x2026)))
                << where << ": the note is cut: " << laidOut->lines.join(QStringLiteral(" / ")).toStdString();
        }
        if (std::find(std::begin(grabbedIn), std::end(grabbedIn), languageCode(locale)) !=
            std::end(grabbedIn)) {
            screen->list()->scrollToBottom();
            test::ScreenHarness::settle();
            harness.grabBoth(QStringLiteral("diversion_rules_empty_cards_") + languageCode(locale));
        }
        leave();
    }
}

// The stored server's own tag row reads as a label: a tag longer than it ends in an ellipsis, and is
// whole again for editing.
TEST_F(ServerFormCheckTest, AStoredServersLongTagEndsInAnEllipsisUntilEdited)
{
    const QString tag = QStringLiteral("🇩🇪 Hochgeschwindigkeitsverbindung Frankfurt am Main 01");
    profile = addProfile({Json{{"type", "vless"},
                               {"tag", tag.toStdString()},
                               {"server", "edge.example.net"},
                               {"server_port", 443},
                               {"uuid", "b831381d-6324-4d53-ad4f-8cda48b30811"}}});
    for (const AppLocale locale : kCheckedLanguages) {
        test::run(LocaleSettings::instance().setLocale(locale));
        startEdit(profile, profile->servers[0]);
        ASSERT_EQ(harness.topName(), "GroupScreen:edit:vless");
        reportFaults(locale, QStringLiteral("edit"), topPage());
        harness.grabBoth(QStringLiteral("group_outbound_editor_long_tag_") + languageCode(locale));
        TextFieldEx* field = nullptr;
        for (auto* candidate : topPage()->findChildren<TextFieldEx*>())
            if (candidate->text() == tag)
                field = candidate;
        ASSERT_NE(field, nullptr) << "the tag is shown in its field";
        EXPECT_TRUE(field->showsElided());
        test::click(field);
        settle();
        EXPECT_FALSE(field->showsElided()) << "the value is whole while it is edited";
        EXPECT_EQ(field->text(), tag);
        back();
        ASSERT_TRUE(test::waitUntil([&] { return navigator->routeNames().size() == 1; }));
    }
}

}  // namespace

namespace {

// Every alert a connect that works raises: the rule sets of the region's presets are not kept yet, and
// this desktop has no proxy setting the program can change.
class ConnectAlertCheckTest : public HomeFixture {
protected:
    void beforeHome() override
    {
        useShippedLanguages();
        useShippedCodeListsAndPresets();
    }
    void TearDown() override
    {
        VpnServiceNativeCalls::setNativeChannel(native);
        leaveLanguages();
        HomeFixture::TearDown();
    }

    // The region's presets as the first run imports them, in the language of the moment.
    void importPresets(const QString& region)
    {
        SettingManager::getConfig().region_code = region;
        ServerManager::getDiversionCustomGroup()->groups.clear();
        ServerManager::getUse().diversion_group.clear();
        const std::optional<DiversionCustomRules> preset =
            test::run(DiversionCustomRulesPreset::getPreset(region));
        ASSERT_TRUE(preset);
        test::run(DiversionCustomRules::importRules(*preset));
        ServerManager::getCustomGroup()->enableDiversionRules = true;
    }

    // What the alert shows before anything is tapped: no error's title, no download address or path,
    // every block of text in the window's direction.
    void checkFirstView(QDialog* alert, const std::string& where)
    {
        const auto texts = LocaleSettings::instance().translations();
        auto* title = alert->findChild<QLabel*>(QStringLiteral("titleLabel"));
        ASSERT_TRUE(title) << where;
        EXPECT_NE(title->text(), texts->meta.error()) << where;
        EXPECT_EQ(title->text(), texts->meta.tips()) << where;
        // A download address or a file's path; the proxy address a user must type in is the message.
        static const QRegularExpression address(QStringLiteral("://|(^|\\s)/[^\\s]*/"));
        const bool rightToLeft = QGuiApplication::layoutDirection() == Qt::RightToLeft;
        for (const QLabel* label : alert->findChildren<QLabel*>()) {
            if (!label->isVisible())
                continue;
            const QString text = label->text();
            if (label->objectName() == QLatin1String("messageLabel")) {
                EXPECT_FALSE(address.match(text).hasMatch())
                    << where << ": an address in the first view: " << text.toStdString();
            }
            for (const QString& line : text.split(QLatin1Char('\n'))) {
                if (!line.trimmed().isEmpty()) {
                    EXPECT_EQ(line.isRightToLeft(), rightToLeft)
                        << where << ": a line of the other direction: " << line.toStdString();
                }
            }
        }
        for (const QString& fault : test::screenFaults(alert))
            ADD_FAILURE() << where << ": " << fault.toStdString();
    }

    int openAlerts() const { return int(navigator->routeNames().count(UiRoutes::showAlertDialog)); }
};

TEST_F(ConnectAlertCheckTest, AWorkingConnectTellsOneAlertAtATimeAsInformationInTheUsersWords)
{
    const QString root = file(QStringLiteral("desktop"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/data")));
    // A session without a desktop bus: nothing here has a proxy setting the program can change.
    test::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "");
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", root.toUtf8());
    test::ScopedEnv data("XDG_DATA_DIRS", (root + QStringLiteral("/data")).toUtf8());
    test::ScopedEnv schemas("GSETTINGS_SCHEMA_DIR", (root + QStringLiteral("/data")).toUtf8());
    SettingManager::getConfig().proxy.auto_set_system_proxy = true;
    navigator->resize(400, 700);

    for (const AppLocale locale : {AppLocale::en, AppLocale::zhCn, AppLocale::ar}) {
        const std::string where = languageCode(locale).toStdString();
        SCOPED_TRACE(where);
        test::run(LocaleSettings::instance().setLocale(locale));
        // Each language is a new start of the program: the no-setting alert is told once a run.
        VPNService::resetSystemProxyForTest();
        VpnServiceNativeCalls::setNativeChannel(std::make_shared<VpnServiceNativeDesktop>(
            DesktopProxySetting::forThisSession(PathUtils::systemProxySaveFilePath())));
        importPresets(QStringLiteral("cn"));
        if (HasFatalFailure())
            return;
        const auto texts = LocaleSettings::instance().translations();

        ASSERT_TRUE(test::waitUntil([&] { return connectButton()->isEnabled(); }));
        test::click(connectButton());
        ASSERT_TRUE(waitForState(VpnServiceState::connected));
        ASSERT_TRUE(test::waitUntil([&] { return openAlerts() > 0; }, 30000));
        test::ScreenHarness::settle();

        // The first: the rule sets, by their names and the presets' names in this language.
        QDialog* first = topDialog(UiRoutes::showAlertDialog);
        ASSERT_TRUE(first);
        EXPECT_EQ(openAlerts(), 1) << "a second alert over the first";
        const QString message = first->findChild<QLabel*>(QStringLiteral("messageLabel"))->text();
        EXPECT_TRUE(message.contains(texts->DiversionPreset.chinaDirect())) << message.toStdString();
        EXPECT_TRUE(message.contains(texts->meta.rulesetGeoSite() + QStringLiteral(" cn")))
            << message.toStdString();
        checkFirstView(first, where + " rule sets");
        harness.grabBoth(QStringLiteral("connect_alert_rule_sets_") + languageCode(locale));
        // The addresses are one tap away, and Copy keeps them.
        auto* details = first->findChild<QPlainTextEdit*>(QStringLiteral("detailsText"));
        ASSERT_TRUE(details);
        EXPECT_FALSE(details->isVisible());
        test::click(first->findChild<QPushButton*>(QStringLiteral("detailsButton")));
        EXPECT_TRUE(details->isVisible());
        EXPECT_TRUE(details->toPlainText().contains(QStringLiteral("geosite:cn")))
            << details->toPlainText().toStdString();
        EXPECT_TRUE(details->toPlainText().contains(QStringLiteral("://")));
        test::click(first->findChild<QPushButton*>(QStringLiteral("copyButton")));
        EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(details->toPlainText()));
        EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("geosite:cn")));

        // The second waits for the first to close, then comes on its own.
        test::click(first->findChild<QPushButton*>(QStringLiteral("okButton")));
        ASSERT_TRUE(test::waitUntil([&] {
            QDialog* top = topDialog(UiRoutes::showAlertDialog);
            return top && top != first;
        }));
        test::ScreenHarness::settle();
        EXPECT_EQ(openAlerts(), 1);
        QDialog* second = topDialog(UiRoutes::showAlertDialog);
        EXPECT_TRUE(second->findChild<QPushButton*>(QStringLiteral("dontShowAgainButton")));
        checkFirstView(second, where + " system proxy");
        harness.grabBoth(QStringLiteral("connect_alert_system_proxy_") + languageCode(locale));
        test::click(second->findChild<QPushButton*>(QStringLiteral("okButton")));
        ASSERT_TRUE(test::waitUntil([&] { return openAlerts() == 0; }));

        test::click(connectButton());
        ASSERT_TRUE(waitForState(VpnServiceState::disconnected));
    }
}

}  // namespace
