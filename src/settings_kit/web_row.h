#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>

#include "settings_kit/group_item.h"
#include "ui/page_context.h"

// How a web row opens its address.
struct WebRowOptions {
    // The route name of the in-app page.
    QString routeName;
    // The address gets the program's signed query before it opens.
    bool signedQuery = false;
    // Ask for the in-app page rather than the system's browser.
    bool inApp = false;
    // The in-app page offers opening the address in the system's browser.
    bool openExternal = false;
    // Runs once the page is closed, while the page that holds the row is still shown.
    std::function<void()> afterClose;
};

// A push row that opens a web address, titled like the row.
struct WebRow {
    static GroupItemOptions make(PageContext context, const QString& title, const QString& url,
                                 WebRowOptions options);
    // What the row's tap does: opens `url` titled `title`; completes when the page is closed.
    static QCoro::Task<> open(PageContext context, QString url, QString title, WebRowOptions options);
};
