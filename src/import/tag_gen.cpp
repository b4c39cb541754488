/*
 * Hands out tags from one growing set: a free name is returned unchanged, a taken or reserved one
 * gets a numbered suffix. Since the set never shrinks, a later search can resume where the last
 * one stopped.
 */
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

void TagGen::reserve(qsizetype tags)
{
    used_.reserve(tags);
}

bool TagGen::take(const QString& tag)
{
    // One look-up: the set grows only when the tag was free.
    const qsizetype before = used_.size();
    used_.insert(tag);
    return used_.size() != before;
}

namespace {

bool tagGenIsBuildsOwn(const QString& name)
{
    return name == QLatin1String("direct_out") || name == QLatin1String("block_out") ||
           name == QLatin1String("urltest_out");
}

}  // namespace

QString TagGen::gen(const QString& name)
{
    if (!tagGenIsBuildsOwn(name) && take(name))
        return name;
    // The reference stays valid through the loop because `take` touches only `used_`, never this
    // hash.
    qint64& next = nextSuffix_[name];
    // A name seen for the first time has 0 here and starts at 1: "direct_out" becomes
    // "direct_out-1", and the next call tries 2.
    qint64 suffix = next > 0 ? next : 1;
    QString candidate;
    for (;; ++suffix) {
        candidate = name + QLatin1Char('-') + QString::number(suffix);
        if (take(candidate))
            break;
    }
    next = suffix + 1;
    return candidate;
}
