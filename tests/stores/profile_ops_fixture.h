/*
 * Lets tests drive ServerManager with conversions they script themselves. A test enters a profile
 * under its source, ServerManager calls the installed hook, and the static hook function finds the
 * current FakeConverter through a shared pointer, records the call, may wait, and fills the group
 * it was given. The fixture resets the static stores before and after a test, loads them from a
 * temporary directory and then installs its own converter. Helpers either add a profile through
 * the regular path or place one directly in the store.
 */
#pragma once

// A profile directory with the three stores loaded and a converter that serves made-up profiles by
// source, for the tests of adding, updating, editing and archiving profiles.

#include "foundation/app_flags.h"
#include "foundation/clock.h"
#include "foundation/path_utils.h"
#include "import/remote_content.h"
#include "store_test_helpers.h"
#include "stores/profile_converter_hook.h"
#include "stores/ruleset_codes_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/wait.h"

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>
#include <QMap>
#include <QTimer>
#include <nlohmann/json.hpp>

namespace test {

// What the fake converter makes of one source.
struct FakeProfile {
    // One server is made per tag, in this order.
    QStringList tags;
    // When set, the conversion returns this text as its error and leaves the group untouched.
    std::optional<QString> error;
    // Rule groups that come with the profile: name and its proxy list.
    QList<std::pair<QString, QStringList>> rules;
    // Handed over as the same shared object, so a null pointer here also clears what the group
    // had.
    std::shared_ptr<SubscriptionTraffic> traffic;
};

// One call the fake converter received.
struct FakeCall {
    QString source;
    bool isFile = false;
    QString groupid;
    QString decryptPassword;
    // Tells whether the caller passed a diversion set to fill.
    bool diversionGiven = false;
};

class FakeConverter {
public:
    // Keyed by the exact source string; a source without an entry gives a download error.
    QMap<QString, FakeProfile> profiles;
    QList<FakeCall> calls;
    // While set, each conversion waits for `release`.
    bool hold = false;
    // Number of conversions parked at the gate, so a test can make sure one has got there before
    // it acts.
    int waiting = 0;
    QTimer gate;
    // Starts as a list with one entry that holds no port, which is not the same as an empty list.
    QList<std::optional<int>> ports{std::nullopt};

    FakeConverter() { gate.setSingleShot(true); }
    // The timer fires on a later turn of the event loop, not inside this call, so waiting
    // conversions resume only once the test runs the loop. The hold flag stays set, and a later
    // conversion waits again.
    void release() { gate.start(0); }
    QStringList sources() const
    {
        QStringList out;
        for (const auto& call : calls)
            out << call.source;
        return out;
    }

    // The hook takes plain static functions, which cannot carry an instance, so they reach it
    // through this one pointer. It is returned by reference so that callers can set it.
    static FakeConverter*& active()
    {
        static FakeConverter* current = nullptr;
        return current;
    }
    // Replaces conversion and port lookup but passes on the traffic function that is currently in
    // place. The converter must stay alive for as long as the hook may be called.
    void install()
    {
        active() = this;
        ProfileConverterHook::install({&FakeConverter::tryConvert, ProfileConverterHook::calls().getTraffic,
                                       &FakeConverter::portsBySetting});
    }

    // Only the tag varies, so servers from different profiles differ by tag and group alone.
    static Json serverJson(const QString& tag)
    {
        return Json{
            {"type", "socks"}, {"tag", tag.toStdString()}, {"server", "192.0.2.1"}, {"server_port", 1080}};
    }

private:
    // The group, diversion set and content belong to the caller and are used again after the wait,
    // so they must outlive a held conversion. The rule set list and the import outcome are
    // ignored.
    static QCoro::Task<std::optional<ReturnResultError>> tryConvert(QString source, bool isFile,
                                                                    ServerConfigGroupItem& group,
                                                                    QList<ServerDiversionGroupRuleSetItem>&,
                                                                    ServerDiversionGroupItem* diversion,
                                                                    RemoteContent* content, ImportOutcome*)
    {
        FakeConverter* fake = active();
        // Recorded before the wait, so the call is visible even while it is held or when it later
        // fails.
        fake->calls.append({source, isFile, group.groupid, group.decryptPassword, diversion != nullptr});
        if (fake->hold) {
            ++fake->waiting;
            co_await qCoro(&fake->gate, &QTimer::timeout);
            --fake->waiting;
        }
        // Looked up after the wait, so a test can still change the profile while the conversion is
        // held.
        const auto it = fake->profiles.constFind(source);
        if (it == fake->profiles.cend())
            co_return makeError(QStringLiteral("download profile failed: no such profile"));
        if (it->error)
            co_return makeError(*it->error);
        // A type the group already has is kept; only an unknown one is filled in.
        if (group.type == SubscriptionLinkType::unknown)
            group.type = SubscriptionLinkType::singbox;
        group.urlOrPath = source;
        group.traffic = it->traffic;
        // Servers are appended and the list is not cleared first, so a group that already holds
        // some keeps them.
        for (const QString& tag : it->tags) {
            auto server = std::make_shared<ProxyConfig>();
            server->fromJson(serverJson(tag));
            server->setGroupid(group.groupid);
            group.servers.append(server);
        }
        // Without a diversion set the scripted rules are dropped silently.
        if (diversion) {
            for (const auto& [name, proxies] : it->rules) {
                auto rules = std::make_shared<DiversionRulesGroup>();
                rules->name = name;
                rules->groupid = diversion->groupid;
                rules->proxies = proxies;
                rules->domain = {QStringLiteral("example.org")};
                diversion->groups.append(rules);
            }
        }
        // The text follows from the source, so a test can tell whose content was stored.
        if (content)
            content->setText(QStringLiteral("content of ") + source);
        co_return std::nullopt;
    }

    static QCoro::Task<QList<std::optional<int>>> portsBySetting(ProxyStrategy) { co_return active()->ports; }
};

class ProfileOpsTest : public TempProfileDir {
protected:
    // The base class comes first because path() is needed for the program directory. The stores
    // are emptied before loading so that nothing from an earlier test remains.
    void SetUp() override
    {
        TempProfileDir::SetUp();
        resetStores();
        PathUtils::setExeDirForTest(path() + QStringLiteral("/exe"));
        loadStores();
        converter.install();
    }
    void TearDown() override
    {
        // The converter is a member and dies with the fixture, so the shared pointer must not
        // outlast it.
        FakeConverter::active() = nullptr;
        installLayerHooks();
        resetStores();
        TempProfileDir::TearDown();
    }
    // These hold static state that would otherwise carry over to the next test in the same
    // process.
    static void resetStores()
    {
        ServerManager::resetForTest();
        SettingManager::resetForTest();
        RulesetCodesUtils::resetForTest();
        AppFlags::reset();
        Clock::reset();
    }
    static void loadStores()
    {
        run(ServerManager::loadServerConfig());
        run(ServerManager::loadDiversionGroupConfig());
        run(ServerManager::loadUse());
    }
    // Freezes the clock at the given wall time. The digits are read as UTC, so the result does not
    // depend on the machine's time zone, and milliseconds become microseconds: 1970-01-01T00:00:01
    // gives 1000 ms and thus 1000000.
    static void setNow(const QString& localTime)
    {
        const QDateTime at = QDateTime::fromString(localTime, Qt::ISODate);
        Clock::setSource([at] {
            return LocalTime{QDateTime(at.date(), at.time(), Qt::UTC).toMSecsSinceEpoch() * 1000, 0};
        });
    }

    // A remote profile the fake serves, added through the add road as a new profile.
    ServerConfigGroupItemPtr addRemote(const QString& link, const QStringList& tags,
                                       ProfileAddOptions options = {})
    {
        // The profile must be known to the fake before the add call below, which converts it.
        converter.profiles[link].tags = tags;
        options.source = link;
        if (options.remark.isEmpty())
            options.remark = link.section(QLatin1Char('/'), -1);
        const std::optional<ReturnResultError> error =
            run(ServerManager::addRemoteConfig(std::move(options)));
        // A fatal assertion needs a function that returns void, so this one only records the
        // failure and goes on.
        EXPECT_FALSE(error.has_value()) << (error ? error->message.toStdString() : std::string());
        return ServerManager::getGroupByUrlOrPath(link);
    }
    // A local profile put straight into the store.
    static ServerConfigGroupItemPtr putLocal(const QString& id, const QStringList& tags, bool enable = true)
    {
        auto group = std::make_shared<ServerConfigGroupItem>();
        group->groupid = id;
        group->remark = id;
        // Taken before the group is appended, so it comes after the profiles already there: with
        // custom at 0 the first one added gets 1.
        group->index = ServerManager::getNewMaxIndex();
        group->type = SubscriptionLinkType::singbox;
        group->enable = enable;
        for (const QString& tag : tags) {
            auto server = std::make_shared<ProxyConfig>();
            server->fromJson(FakeConverter::serverJson(tag));
            server->setGroupid(id);
            group->servers.append(server);
        }
        // Nothing is saved here, so a store file that exists later was written by the operation
        // under test. The returned pointer is the stored object itself, and edits through it
        // change the store.
        ServerManager::getConfig().items.append(group);
        return group;
    }
    static QStringList tagsOf(const ServerConfigGroupItemPtr& group)
    {
        QStringList tags;
        for (const auto& server : group->servers)
            tags << server->tag();
        return tags;
    }
    static QStringList groupIds()
    {
        QStringList ids;
        for (const auto& group : ServerManager::getConfig().items)
            ids << group->groupid;
        return ids;
    }
    // Text that does not parse becomes a null Json, so a size check on it fails instead of the
    // helper stopping the test.
    Json readStore(const QString& name) const { return JsonUtils::parse(readFile(name)).value_or(Json()); }

    FakeConverter converter;
};

}  // namespace test
