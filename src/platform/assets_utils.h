#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

class AssetsUtils {
public:
    // The user agreement in Chinese or in English from the asset folder, or the failure's text.
    static QCoro::Task<QString> loadUserAgreement(bool chinese);
};
