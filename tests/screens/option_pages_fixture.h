#pragma once

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QDialog>
#include <QPushButton>
#include <QScrollArea>

#include "foundation/app_flags.h"
#include "screens/home/home_routes.h"
#include "screens/options/options_routes.h"
#include "screens/settings/settings_routes.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/group_item_rows.h"
#include "settings_kit/group_screen.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/screen_harness.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/navigator.h"
#include "ui/text_field_ex.h"

// A shown window over a blank root in a fresh profile directory holding one enabled profile of two
// servers ("HK 01", "JP 02"; addresses of a documentation range, never dialled), with the option routes and
// the pages they push registered; the pages of other areas that have none of their own here are blank
// stand-ins, so a push of them is seen.
class OptionPagesTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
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
        navigator = harness.open();
    }
    void TearDown() override
    {
        harness.close();
        TempProfileDir::TearDown();
    }

    SettingConfig& config() const { return SettingManager::getConfig(); }
    PageContext rootContext() const { return harness.root()->context(); }

    GroupScreen* page() const { return qobject_cast<GroupScreen*>(navigator->currentPage()); }
    QList<GroupItemRow*> rows() const
    {
        QList<GroupItemRow*> all;
        if (GroupScreen* p = page())
            for (GroupCard* card : p->pageView()->cards())
                all.append(card->rows());
        return all;
    }
    QStringList labels() const
    {
        QStringList out;
        for (GroupItemRow* r : rows())
            out << r->findChild<GroupItemLabel*>(QStringLiteral("label"))->fullText();
        return out;
    }
    GroupItemRow* row(const QString& label) const
    {
        for (GroupItemRow* r : rows())
            if (auto* l = r->findChild<GroupItemLabel*>(QStringLiteral("label")); l && l->fullText() == label)
                return r;
        return nullptr;
    }
    // Taps the row as a user does (on its label side) and lets what it opens draw.
    void tap(const QString& label) const
    {
        GroupItemRow* r = row(label);
        ASSERT_NE(r, nullptr) << label.toStdString();
        // On the label: a row's first pixels may be its tips icon.
        test::click(r->findChild<GroupItemLabel*>(QStringLiteral("label")));
        settle();
    }
    void flip(const QString& label) const
    {
        GroupItemRow* r = row(label);
        ASSERT_NE(r, nullptr) << label.toStdString();
        test::click(r->findChild<GroupSwitchButton*>(QStringLiteral("switch")));
        settle();
    }
    bool isOn(const QString& label) const
    {
        GroupItemRow* r = row(label);
        return r && r->findChild<GroupSwitchButton*>(QStringLiteral("switch"))->isOn();
    }
    TextFieldEx* field(const QString& label) const
    {
        GroupItemRow* r = row(label);
        return r ? r->findChild<TextFieldEx*>(QStringLiteral("field")) : nullptr;
    }
    // Replaces the field's text by typing, as a user does.
    void type(const QString& label, const QString& text) const
    {
        TextFieldEx* f = field(label);
        ASSERT_NE(f, nullptr) << label.toStdString();
        f->setFocus();
        f->selectAll();
        test::pressKey(f, Qt::Key_Delete);
        test::typeText(f, text);
        settle();
    }
    QString valueOf(const QString& label) const
    {
        GroupItemRow* r = row(label);
        auto* value = r ? r->findChild<QLabel*>(QStringLiteral("value")) : nullptr;
        if (auto* full = qobject_cast<GroupItemLabel*>(value))
            return full->fullText();
        return value ? value->text() : QString();
    }
    QString tipsOf(const QString& label) const
    {
        GroupItemRow* r = row(label);
        auto* tips = r ? r->findChild<QAbstractButton*>(QStringLiteral("tipsButton")) : nullptr;
        return tips && !tips->isHidden() ? tips->toolTip() : QString();
    }
    // Picks `choice` in the open choice sheet.
    void pickChoice(const QString& choice) const
    {
        ASSERT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
        QWidget* sheet = test::sheetOverlay(navigator);
        for (auto* tile : sheet->findChildren<QPushButton*>(QStringLiteral("choiceTile")))
            if (tile->text() == choice) {
                for (QWidget* up = tile->parentWidget(); up; up = up->parentWidget())
                    if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
                        scroll->ensureWidgetVisible(tile);
                        break;
                    }
                settle();
                test::click(tile);
                settle();
                return;
            }
        FAIL() << "no choice " << choice.toStdString();
    }
    // The texts of the dialog on top, for a failure message.
    QString dialogTexts() const
    {
        QStringList texts;
        if (QDialog* d = harness.topDialog())
            for (QLabel* label : d->findChildren<QLabel*>())
                texts << label->text();
        return texts.join(QLatin1Char('\n'));
    }
    void back() const
    {
        navigator->back();
        settle();
    }
    static void settle() { test::drainPostedEvents(); }

    test::ScreenHarness harness;
    Navigator* navigator = nullptr;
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
