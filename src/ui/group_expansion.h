#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <initializer_list>

// Which groups of a grouped server list show their servers. Each list keeps its own for the whole run,
// found by the list's name, so a group opened stays open when the page is opened again.
class GroupExpansion {
public:
    GroupExpansion() = default;
    GroupExpansion(std::initializer_list<QString> open) : open_(open) {}

    static GroupExpansion& of(const QString& list);
    // Closes every group of every list.
    static void resetForTest();

    bool contains(const QString& groupId) const { return open_.contains(groupId); }
    // No group open: the list shows its titles only.
    bool isEmpty() const { return open_.isEmpty(); }
    void insert(const QString& groupId) { open_.insert(groupId); }
    // A group the list no longer shows is forgotten, so it does not reopen when it comes back.
    void remove(const QString& groupId) { open_.remove(groupId); }
    void clear() { open_.clear(); }
    // Opens a closed group and closes an open one.
    void toggle(const QString& groupId);
    // Opens every one of `groupIds` when none is open, else closes all.
    void toggleAll(const QStringList& groupIds);

private:
    QSet<QString> open_;
};
