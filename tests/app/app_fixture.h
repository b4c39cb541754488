#pragma once

#include <gtest/gtest.h>
#include <QFile>
#include <QWidget>
#include <memory>

#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_desktop.h"
#include "core/vpn_service/vpn_service_plugin.h"
#include "core/vpn_service_options.h"
#include "foundation/app_flags.h"
#include "foundation/app_lifecycle_state_nofity.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "online/auto_update_manager.h"
#include "online/notice_manager.h"
#include "platform/launch_at_startup.h"
#include "platform/vpn_service_platform_native.h"
#include "screens/frame/biz.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_control_fixture.h"
#include "support/core_service_launcher.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/app_route_observer.h"
#include "ui/lasy_rendering_state.h"
#include "ui/themes.h"

// A page with nothing on it, for the navigator the hub's dialogs open over.
class PageStub : public LasyRenderingState {
public:
    PageStub() { setObjectName(QStringLiteral("PageStub")); }

protected:
    void setupUi() override {}
    void render() override {}
};

// A profile directory with one profile of two servers, the program's folder holding the stand-in core,
// the log open with short pauses, and the hub, the window-state notifier and the core control fresh.
class AppFixture : public test::CoreControlFixture {
protected:
    void SetUp() override
    {
        CoreControlFixture::SetUp();
        if (HasFatalFailure())
            return;
        writeFile(QStringLiteral("zelvin_subscribe.json"), R"({"items":[
          {"groupid":"p1","type":"singbox","remark":"one","servers":[
            {"type":"socks","tag":"HK 01","server":"127.0.0.1","server_port":1081},
            {"type":"socks","tag":"JP 02","server":"127.0.0.1","server_port":1082}]}]})");

        FileLogOutput::delays.writeGapMs = 5;
        ASSERT_FALSE(Log::init().has_value());
    }

    void TearDown() override
    {
        // The tests' own state listeners hold their frames' locals.
        VPNService::onEventStateChanged().clear();
        test::run(VPNService::stop());
        FileLogOutput::delays = {};
        CoreControlFixture::TearDown();
    }

    // The debug and other lines of "app.log" once `line` has been written (the writer runs on the loop).
    QStringList logLinesOnce(const QString& line)
    {
        QStringList lines;
        test::waitUntil([&] {
            lines.clear();
            for (const QByteArray& raw : readFile(QStringLiteral("app.log")).split('\n'))
                lines << QString::fromUtf8(raw);
            return messages(lines).contains(line);
        });
        return messages(lines);
    }

    // The messages of log lines, without time and level.
    static QStringList messages(const QStringList& lines)
    {
        QStringList out;
        for (const QString& line : lines) {
            for (const char* level : {" DEBUG ", " INFO ", " WARNING ", " ERROR "}) {
                const qsizetype at = line.indexOf(QLatin1String(level));
                if (at >= 0) {
                    out << line.mid(at + qsizetype(strlen(level))).trimmed();
                    break;
                }
            }
        }
        return out;
    }

    bool coreRunning() { return test::run(VPNService::getStarted()); }
};

// The home screen's start request, as it will be: builds the configuration for the automatic selection
// and starts the core, or reloads a connected one when a change flag is set.
inline QCoro::Task<std::optional<ReturnResultError>> startCoreForTest(QString /*source*/)
{
    if (co_await VPNService::getStarted()) {
        if (!AppFlags::settingsDirty && !AppFlags::serverDirty)
            co_return std::nullopt;
    }
    VPNServiceSetServerOptions options;
    if (auto err = co_await VPNService::setServer(ServerManager::getUrltest(), options,
                                                  PathUtils::serviceCoreConfigFilePath()))
        co_return err;
    AppFlags::settingsDirty = AppFlags::serverDirty = AppFlags::profileUpdated = false;
    const auto timeout = VPNService::getTimeoutByOutboundCount(int(options.outboundTags.size()), false);
    if (co_await VPNService::getStarted())
        co_return co_await VPNService::reload(timeout);
    co_return co_await VPNService::start(timeout);
}
