#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// Gives every server of one profile a tag no other server of that profile has, and none of the tags the
// configuration build gives its own outbounds ("direct_out", "block_out", "urltest_out"): a server of
// that name would stand twice in the core's configuration. The tags already taken (the profile's own
// servers) are marked used before the first `gen`. Tags are compared exactly: case counts and nothing
// is trimmed.
class TagGen {
public:
    TagGen() = default;
    explicit TagGen(const QStringList& used);

    // Marks a tag as taken without handing it out.
    void use(const QString& tag);
    // Room for this many tags in all, for a caller that knows how many are coming.
    void reserve(qsizetype tags);
    bool isUsed(const QString& tag) const { return used_.contains(tag); }
    const QSet<QString>& used() const { return used_; }

    // `name` itself when it is free and not one of the build's own, else the first free of "name-1",
    // "name-2", ...; the answer is marked used.
    QString gen(const QString& name);

private:
    // Marks `tag` used; whether it was free.
    bool take(const QString& tag);

    QSet<QString> used_;
    // The next suffix worth trying per name: every smaller one was found taken, and tags are never given
    // back, so a subscription of ten thousand servers of one name does not retry them all each time.
    QHash<QString, qint64> nextSuffix_;
};
