#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

// Addresses of the maker's pages and documents completed with the signed device query.
class UrlLauncherUtils {
public:
    // `url` with the signed query for `bodyLen` added to its query (after "&" when it has one), then
    // "#" unless the text already ends with one, then `anchor`. An address that does not parse keeps
    // its text and only gets the "#" and the anchor.
    static QCoro::Task<QString> reorganizationUrlWithAnchor(QString url, QString anchor = QString(),
                                                            QString bodyLen = QStringLiteral("0"));
};
