#pragma once

// What the backup screens' tests share: a shown navigator over the online routes, the alert on top,
// the profiles the store holds and a way to add one.
#include <QDialog>
#include <QLabel>
#include <QStringList>
#include <memory>

#include "screens/online/online_routes.h"
#include "stores/server_manager.h"
#include "support/screen_harness.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/ui_routes.h"

namespace backup_test {

// The profile ids, without the store's own group that is always there.
inline QStringList groupIds()
{
    QStringList ids;
    for (const auto& group : ServerManager::getConfig().items)
        if (group->groupid != QLatin1String("custom"))
            ids << group->groupid;
    return ids;
}

// An empty profile named `id`, saved.
inline void addProfile(const QString& id)
{
    auto group = std::make_shared<ServerConfigGroupItem>();
    group->groupid = id;
    group->remark = id;
    group->index = ServerManager::getNewMaxIndex();
    ServerManager::getConfig().items.append(group);
    test::run(ServerManager::saveServerConfig());
}

class BackupScreenTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        OnlineRoutes::registerRoutes(harness.routes);
        navigator = harness.open();
    }
    void TearDown() override
    {
        harness.close();
        TempProfileDir::TearDown();
    }

    QString alertText() const
    {
        auto* dialog = harness.topDialog(UiRoutes::showAlertDialog);
        auto* label = dialog ? dialog->findChild<QLabel*>(QStringLiteral("messageLabel")) : nullptr;
        return label ? label->text() : QString();
    }
    bool waitForAlert(int timeoutMs = 5000) const
    {
        return test::waitUntil([&] { return harness.topName() == UiRoutes::showAlertDialog; }, timeoutMs);
    }
    void dismissAlert()
    {
        harness.clickInTop(QStringLiteral("okButton"));
        test::drainPostedEvents();
    }

    test::ScreenHarness harness;
    Navigator* navigator = nullptr;
};

}  // namespace backup_test
