#pragma once

#include <QList>
#include <QString>

// One server an import could not use: the name it goes by and why it was left out.
struct ImportLeftOut {
    QString name;
    QString reason;
};

// What one import of a profile did, for the screen that asked for it: how many servers the profile
// holds now, and each server left out, in the order the content named them.
struct ImportOutcome {
    qsizetype added = 0;
    QList<ImportLeftOut> leftOut;
};
