// The profile-group actions both the server selection and the profile list run: a traffic refresh
// that the subscription server refuses becomes a whole update of the profile, and a failure of either
// is told; only the server selection marks the servers changed when that update fails.
#include <gmock/gmock.h>

#include "home_fixture.h"
#include "screens/home/server_select_screen.h"
#include "screens/profiles/my_profiles_screen.h"
#include "support/http_stub_server.h"
#include "ui/group_expansion.h"
#include "ui/subscription_traffic_row.h"
#include "ui/ui_hooks.h"

namespace {

// Drives the traffic refresh through real taps on two screens and judges each outcome by what
// reached a local HTTP stub, which alert opened, which server tags remain and how
// AppFlags::serverDirty ended. Each case in the table puts the profile "r1" into ServerManager's
// config, taps its traffic line, waits for the requests and reloads to finish, then returns to the
// home page. The config, the dirty flag and the recorded methods outlive a case, so the loop
// resets them before every tap.
class ProfileGroupActionsTest : public HomeFixture {
protected:
    void TearDown() override
    {
        GroupExpansion::resetForTest();
        HomeFixture::TearDown();
    }

    // A remote profile "r1" with one server "old" and a traffic line, downloaded from `url`.
    static void addRemote(const QString& url)
    {
        // The tag "old" on port 4001 is the marker: the stub's profile carries "new" on 4002, so
        // the tags alone show whether a download replaced the servers.
        auto group = std::make_shared<ServerConfigGroupItem>();
        group->groupid = QStringLiteral("r1");
        group->remark = QStringLiteral("remote");
        group->urlOrPath = url;
        group->type = SubscriptionLinkType::singbox;
        group->reloadAfterProfileUpdate = true;
        group->traffic = std::make_shared<SubscriptionTraffic>();
        auto server = std::make_shared<ProxyConfig>();
        server->fromJson(
            Json{{"type", "socks"}, {"tag", "old"}, {"server", "127.0.0.1"}, {"server_port", 4001}});
        server->setGroupid(group->groupid);
        group->servers.append(server);
        ServerManager::getConfig().items.append(group);
    }

    // Taps the traffic line's refresh of "r1" on the screen the case names.
    void tapTraffic(bool serverSelect)
    {
        // Both branches start from the home page and need "r1" in the config already. The ASSERT
        // macros return from this helper only, not from the calling test.
        if (serverSelect) {
            test::click(home->findChild<QWidget*>("serverSelectCard"), QPoint(30, 30));
            // Posted events must run before currentPage() is read, so that the page opened by the
            // tap is the one cast below.
            test::drainPostedEvents();
            auto* screen = qobject_cast<ServerSelectScreen*>(navigator->currentPage());
            ASSERT_NE(screen, nullptr);
            const int row = screen->model().find([](const ServerSelectRow& r) {
                return r.kind == ServerSelectRowKind::groupTraffic && r.group->groupid == "r1";
            });
            ASSERT_GE(row, 0);
            // The row is scrolled to the centre and events drained first, because the click point
            // is computed from the row's position in the viewport.
            screen->list()->scrollTo(screen->model().index(row), QAbstractItemView::PositionAtCenter);
            test::drainPostedEvents();
            test::click(screen->list()->viewport(),
                        screen->list()->pointOf(row, ServerSelectHit::trafficReload));
        } else {
            navigator->push(ProfilesRoutes::myProfilesScreen);
            test::drainPostedEvents();
            auto* screen = qobject_cast<MyProfilesScreen*>(navigator->currentPage());
            ASSERT_NE(screen, nullptr);
            // The row is found by the key of a freshly built row with the same kind and group, not
            // by a predicate as in the other branch.
            const int row = screen->model().find(MyProfilesModel::keyOf(
                MyProfilesRow{MyProfilesRow::Kind::profile, ServerManager::getByGroupId("r1"), nullptr, 0}));
            ASSERT_GE(row, 0);
            screen->list()->scrollTo(screen->model().index(row), QAbstractItemView::PositionAtCenter);
            test::drainPostedEvents();
            // An empty rectangle would mean the row shows no traffic part, leaving the click
            // without a target.
            ASSERT_FALSE(screen->list()->partRect(row, int(MyProfilesHit::traffic)).isEmpty());
            test::click(screen->list()->viewport(), screen->list()->pointOf(row, MyProfilesHit::traffic));
        }
        test::drainPostedEvents();
    }

    QStringList tagsOfRemote() const
    {
        // A missing group yields an empty list, which matches no case's expected tags, so a lost
        // profile fails the comparison.
        QStringList tags;
        if (const auto group = ServerManager::getByGroupId("r1"))
            for (const auto& server : group->servers)
                tags << server->tag();
        return tags;
    }
};

TEST_F(ProfileGroupActionsTest, ARefusedTrafficRefreshUpdatesTheWholeProfileAndTellsFailures)
{
    // The stub's handler captures these by reference, so a case changes the replies by assignment
    // while the same server keeps running.
    int headStatus = 405;
    int getStatus = 200;
    QList<QByteArray> methods;
    test::HttpStubServer stub([&](const test::StubRequest& request) {
        methods << request.method;
        test::StubResponse response;
        // The body goes out with every non-HEAD reply, even a 500. The tag "old" after a failed
        // update therefore also shows that the body of an error reply was not used.
        response.status = request.method == "HEAD" ? headStatus : getStatus;
        if (request.method != "HEAD")
            response.body =
                R"({"outbounds":[{"type":"socks","tag":"new","server":"127.0.0.1","server_port":4002}]})";
        return response;
    });
    ASSERT_TRUE(stub.listen());
    const QString url = QString::fromLatin1(stub.baseUrl()) + QStringLiteral("/sub");
    UiHooks::install();

    struct Case {
        const char* name;
        bool serverSelect;
        int head;
        int get;
        QList<QByteArray> asked;
        QString alert;  // empty: none
        QStringList tags;
        bool dirty;
    };
    const QList<QByteArray> refreshOnly{"HEAD"};
    const QList<QByteArray> thenUpdate{"HEAD", "GET"};
    const QString refreshFailed = QStringLiteral("Update failed:http statusCode:500");
    // Reading the second row: HEAD gets 405, so a GET follows; it gets 500, so an alert containing
    // "Update failed:" opens and "old" stays. With HEAD at 500 no GET is expected, though one
    // would succeed with 200.
    const Case cases[] = {
        {"selection: refused, updated", true, 405, 200, thenUpdate, {}, {"new"}, true},
        {"selection: refused, update fails", true, 405, 500, thenUpdate, "Update failed:", {"old"}, true},
        {"selection: refresh fails", true, 500, 200, refreshOnly, refreshFailed, {"old"}, false},
        {"list: refused, updated", false, 405, 200, thenUpdate, {}, {"new"}, true},
        {"list: refused, update fails", false, 405, 500, thenUpdate, "Update failed:", {"old"}, false},
        {"list: refresh fails", false, 500, 200, refreshOnly, refreshFailed, {"old"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left "r1" with the tag "new"; adding another group under the
        // same id would make lookups by id ambiguous.
        ServerManager::getConfig().items.removeIf([](const auto& group) { return group->groupid == "r1"; });
        addRemote(url);
        headStatus = c.head;
        getStatus = c.get;
        methods.clear();
        // Cleared last before the tap, so a true value afterwards comes from the action and not
        // from the setup or an earlier case.
        AppFlags::serverDirty = false;

        tapTraffic(c.serverSelect);
        ASSERT_TRUE(test::waitUntil(
            [&] {
                // The request count alone is not enough, since a method is recorded before its
                // reply is sent. Both reload states must also have ended, and an expected alert
                // must be open.
                return methods.size() == c.asked.size() && !TrafficReload::isReloading("r1") &&
                       !ServerManager::isReloading("r1") &&
                       (c.alert.isEmpty() || topDialog(UiRoutes::showAlertDialog) != nullptr);
            },
            20000));
        test::drainPostedEvents();
        EXPECT_EQ(methods, c.asked);
        QDialog* alert = topDialog(UiRoutes::showAlertDialog);
        if (c.alert.isEmpty()) {
            EXPECT_EQ(alert, nullptr) << labelsOf(alert).toStdString();
        } else {
            ASSERT_NE(alert, nullptr);
            EXPECT_THAT(labelsOf(alert).toStdString(), ::testing::HasSubstr(c.alert.toStdString()));
            // The alert is closed here so that the next case's topDialog() cannot find it and take
            // it for its own.
            alert->accept();
            test::drainPostedEvents();
        }
        EXPECT_EQ(tagsOfRemote(), c.tags);
        EXPECT_EQ(AppFlags::serverDirty, c.dirty);
        // The next tapTraffic starts from home, so the pushed screen has to be gone; the ASSERT
        // stops the whole test if it is not.
        navigator->back();
        test::drainPostedEvents();
        ASSERT_EQ(navigator->currentPage(), home);
    }
}

}  // namespace
