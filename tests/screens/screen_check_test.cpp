// Every page the program registers, opened as a user first meets it in the window's default size, in a
// left-to-right language, the long-text one and a right-to-left one: no title or value cut short (a
// label's or a row's), and no text input that does not look like one.
#include <gtest/gtest.h>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/dropdown_button_ex.h"
#include "ui/ui_routes.h"

#include "foundation/local_storage.h"
#include "i18n/app_locale.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "outbound_fixture.h"
#include "screens/home/home_routes.h"
#include "screens/monitor/monitor_routes.h"
#include "screens/online/online_routes.h"
#include "screens/options/options_routes.h"
#include "screens/outbound/outbound_routes.h"
#include "screens/profiles/profiles_routes.h"
#include "screens/routing/routing_routes.h"
#include "screens/settings/settings_routes.h"
#include "settings_kit/settings_kit_routes.h"
#include "support/screen_faults.h"
#include "support/screen_harness.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"
#include "ui/elided_label.h"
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

class ScreenCheckTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        useShippedLanguages();
        // The home page as a returning user meets it: the agreement was accepted at the first start.
        LocalStorage::write(QStringLiteral("userAgreementAgreedKey"), QStringLiteral("true"));
        SettingsKitRoutes::registerRoutes(harness.routes);
        SettingsRoutes::registerRoutes(harness.routes);
        HomeRoutes::registerRoutes(harness.routes);
        ProfilesRoutes::registerRoutes(harness.routes);
        RoutingRoutes::registerRoutes(harness.routes);
        OptionsRoutes::registerRoutes(harness.routes);
        OutboundRoutes::registerRoutes(harness.routes);
        OnlineRoutes::registerRoutes(harness.routes);
        MonitorRoutes::registerRoutes(harness.routes);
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

TEST_F(ScreenCheckTest, EveryRegisteredPageShowsItsTextsWholeAndItsInputsAsInputs)
{
    QStringList names = harness.routes.names();
    names.sort();
    ASSERT_FALSE(names.isEmpty());
    for (const AppLocale locale : kCheckedLanguages) {
        test::run(LocaleSettings::instance().setLocale(locale));
        for (const QString& name : names) {
            Navigator* navigator = harness.navigator();
            const qsizetype before = navigator->routeNames().size();
            // The home page opens with the launch link the program was started with: none.
            auto pushed = name == HomeRoutes::homeScreen.name
                              ? navigator->push(HomeRoutes::homeScreen, QString())
                              : navigator->push(TypedRoute<>{name});
            test::ScreenHarness::settle();
            if (navigator->routeNames().size() <= before)
                continue;  // a route that opens nothing without its argument
            const Route* top = harness.top();
            ASSERT_NE(top, nullptr);
            if (top->widget)
                reportFaults(locale, name, top->widget);
            // Pages whose long titles and bare fields were met by users, for a reviewer's eye.
            static const QHash<QString, QString> kGrabbed{
                {QStringLiteral("GroupScreen:Mixed"), QStringLiteral("group_mixed")},
                {QStringLiteral("DiversionRulesCustomSetScreen"),
                 QStringLiteral("diversion_rules_custom_set")},
                {QStringLiteral("NetInterfacesScreen"), QStringLiteral("net_interfaces")},
                {QStringLiteral("HomeScreen"), QStringLiteral("home")},
            };
            if (kGrabbed.contains(name))
                harness.grabBoth(kGrabbed[name] + QLatin1Char('_') + languageCode(locale));
            navigator->pop();
            test::waitUntil([&] { return navigator->routeNames().size() == before; });
        }
    }
}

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

}  // namespace
