#pragma once

#include <qcoro/qcorotask.h>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "stores/proxy_config.h"
#include "ui/dialog_utils.h"
#include "ui/lasy_rendering_state.h"

// The actions on a profile's block and its servers that the server selection and the profile list both
// offer: latency tests, the profile update, the traffic refresh, the favourite star and the server menu.
// Each answers on the screen that started it (redraws, alerts for failures) and does nothing more once
// that screen is gone.
class ProfileGroupActions {
public:
    // What a screen lends the actions.
    struct Screen {
        QPointer<LasyRenderingState> page;
        // Starts the core, or restarts it when a change flag is set; false when it does not run.
        std::function<QCoro::Task<bool>()> startVPN;
        // Builds the rows again from the stores.
        std::function<void()> rebuild;

        bool shown() const { return page && page->mounted(); }
    };

    // How a profile update answers on its screen.
    struct UpdateReply {
        // A tap while the profile downloads is no failure to tell.
        bool quietWhileReloading = false;
        // A success is told too, with the number of servers.
        bool tellServerCount = false;
    };

    // The alert of a failed action: copy, FAQ and the program version.
    static AlertOptions errorAlert();
    // Redraws and shows `text` in that alert, while the screen is shown.
    static QCoro::Task<> showError(Screen screen, QString text);

    // Tests one server. An untested server's label takes no tap, a server already being tested or
    // waiting is left alone, and a failed one asks first whether to test again.
    static QCoro::Task<> testServerLatency(Screen screen, ProxyConfigPtr server);
    // Tests every server of the profile.
    static QCoro::Task<> testGroupLatency(Screen screen, QString groupId);
    // Downloads the profile again and rebuilds the rows.
    static QCoro::Task<> updateProfile(Screen screen, QString groupId, UpdateReply reply);
    // Fetches the profile's traffic figures. A server that serves no figures to a bare request (an
    // answer with 405) gets a whole update instead; `serverDirtyAfterUpdate` then marks the servers
    // changed when the profile is enabled and reloads after its updates.
    static QCoro::Task<> reloadTraffic(Screen screen, QString groupId, bool serverDirtyAfterUpdate);

    // Stars or unstars the server; the servers count as changed when favourites lead the automatic
    // selection.
    static void toggleFav(const ProxyConfigPtr& server);

    // A server's menu as a bottom sheet of `entries`: the index of the chosen one, absent when the sheet
    // was closed without a choice.
    static QCoro::Task<std::optional<int>> showServerSheet(PageContext context, QStringList entries);
    // The same menu as a context menu of `parent` at `globalPos`; `chosen` gets the index of the entry.
    static void popupServerMenu(QWidget* parent, const QStringList& entries, QPoint globalPos,
                                std::function<void(int)> chosen);
};
