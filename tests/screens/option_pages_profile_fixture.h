#pragma once

#include <QScrollArea>

#include "option_pages_fixture.h"
#include "screens/home/home_routes.h"
#include "screens/options/options_routes.h"
#include "screens/settings/settings_routes.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/text_field_ex.h"

// The option pages over one enabled profile of two servers ("HK 01", "JP 02"; addresses of a
// documentation range, never dialled), with the option routes and the pages they push registered.
// Pages of other areas that have none of their own here are blank stand-ins, so a push of them is seen
// with what it was pushed with.
class OptionPagesProfileTest : public OptionPagesTest {
protected:
    void SetUp() override
    {
        OptionPagesTest::SetUp();
        writeFile(QStringLiteral("zelvin_subscribe.json"), R"({"items":[
          {"groupid":"p1","type":"singbox","remark":"one","servers":[
            {"type":"socks","tag":"HK 01","server":"192.0.2.1","server_port":1081},
            {"type":"socks","tag":"JP 02","server":"192.0.2.2","server_port":1082}]}]})");
        test::run(ServerManager::init());
        AppFlags::reset();
        OptionsRoutes::registerRoutes(harness.routes);
        HomeRoutes::registerRoutes(harness.routes);
        SettingsRoutes::registerRoutes(harness.routes);
        for (const char* name :
             {"UrlTestGroupCustomScreen", "DiversionRulesScreen", "DiversionRuleDetectScreen",
              "NetInterfacesScreen", "StatisticsRecordsScreen"})
            harness.routes.add(QString::fromLatin1(name), [this](const QVariant& args) {
                lastStandInArgs = args;
                return new test::BlankScreen;
            });
    }

    SettingConfig& config() const { return SettingManager::getConfig(); }
    TextFieldEx* field(const QString& label) const
    {
        auto* r = qobject_cast<GroupItemTextField*>(row(label));
        return r ? r->field() : nullptr;
    }
    QString tipsOf(const QString& label) const
    {
        GroupItemRow* r = row(label);
        auto* tips = r ? r->findChild<QAbstractButton*>(QStringLiteral("tipsButton")) : nullptr;
        return tips && !tips->isHidden() ? tips->toolTip() : QString();
    }
    std::string shownDialog() const { return dialogTexts().join(QLatin1Char('\n')).toStdString(); }

    QVariant lastStandInArgs;
};

// Keeps a page task's answer for the test to read once the page is closed.
template <typename T>
struct PageAnswer {
    std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();
    bool done() const { return value->has_value(); }
};

template <typename T>
QCoro::Task<void> keepAnswer(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> into)
{
    *into = co_await std::move(task);
}

inline QCoro::Task<void> keepDone(QCoro::Task<void> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}
