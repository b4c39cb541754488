#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <memory>

#include "import/tag_gen.h"
#include "settings_kit/group_item.h"
#include "stores/isp_config.h"
#include "stores/remote_config.h"
#include "ui/page_context.h"

// What the add-profile page keeps while it is open: the remote and ISP configuration and the region it
// was opened with (they decide the Get Profile row), and the names given so far, so every WARP profile
// added while it stays open gets the next free name.
struct AddProfilePageState {
    RemoteConfig remote;
    RemoteISPConfig isp;
    QString regionCode;
    TagGen names;
};

// The option page of every way to add a profile: the maker's links, the region's profile page, a link,
// the clipboard, a file, a QR code, an empty custom profile, free WARP servers and a backup.
struct AddProfilePage {
    // The five share links one WARP profile is made of, one a line.
    static QString warpLinks();

    // A fresh state for an opening of the page.
    static std::shared_ptr<AddProfilePageState> openingState();
    // Pushes the page; completes when it is closed.
    static QCoro::Task<> show(PageContext context);
    // The page's rows, asked anew on every redraw.
    static QCoro::Task<QList<GroupItem>> groups(PageContext context,
                                                std::shared_ptr<AddProfilePageState> state);
    // The maker's links, shown where their address is set; shared with the settings page.
    static QList<GroupItemOptions> getOutlinkOptions(PageContext context);

    static QCoro::Task<> onTapGetProfile(PageContext context, QString title, QString url);
    static QCoro::Task<> onTapClipboard(PageContext context);
    static QCoro::Task<> onTapQrcode(PageContext context);
    static QCoro::Task<> onTapCustom(PageContext context);
    static QCoro::Task<> onTapWarp(PageContext context, std::shared_ptr<AddProfilePageState> state);
};
