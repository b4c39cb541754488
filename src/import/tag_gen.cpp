#include "import/tag_gen.h"

TagGen::TagGen(const QStringList& used)
{
    used_.reserve(used.size());
    for (const QString& tag : used)
        used_.insert(tag);
}

void TagGen::use(const QString& tag)
{
    used_.insert(tag);
}

QString TagGen::gen(const QString& name)
{
    if (!used_.contains(name)) {
        used_.insert(name);
        return name;
    }
    qint64 suffix = nextSuffix_.value(name, 1);
    QString candidate;
    for (;; ++suffix) {
        candidate = name + QLatin1Char('-') + QString::number(suffix);
        if (!used_.contains(candidate))
            break;
    }
    used_.insert(candidate);
    nextSuffix_.insert(name, suffix + 1);
    return candidate;
}
