#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

class Translations;

// A rule set the core cannot have for this run: its rules are left out of the configuration.
struct RuleSetNotInForce {
    QString tag;
    // The rules that use it, as the configuration names them.
    QStringList rules;
    // The download address of a remote set, the file of a local one.
    QString address;
    bool remote = false;
    // For a remote set: what the download needs and where the program keeps it.
    QString format;
    QString detour;
    QString cacheFile;

    bool operator==(const RuleSetNotInForce&) const = default;
};

// Remote rule sets are kept in the profile folder once fetched, one file per address, and a start
// uses that file: a region whose rule-set host is blocked connects without it. A set that was never
// fetched (or a local file that is gone) must not stop the start either: its rules are left out of
// that run, the user is told which, and the set is fetched later through the running core.
class RuleSetCache {
public:
    using Json = nlohmann::ordered_json;

    static QString folder();
    // Where the set `tag` downloaded from `url` is kept; another address is another file.
    static QString fileFor(const QString& tag, const QString& url, const QString& format);

    // Fits the route's "rule_set" entries to what is here: a remote set with a kept file starts from
    // it (the core goes on updating it itself), a remote set without one and a local set whose file is
    // not readable (its path taken relative to `workDir`) are removed together with the rules that
    // need them, from the route's and the DNS section's rules. Answers the sets removed.
    static QList<RuleSetNotInForce> settle(Json& ruleSets, Json& routeRules, Json& dnsRules,
                                           const QString& workDir);

    // What the build of the configuration the core runs now left out.
    static const QList<RuleSetNotInForce>& leftOut();
    static void setLeftOut(QList<RuleSetNotInForce> sets);

    // The notice after a connect that works: how many sets wait and why, then one line per set by the
    // names the user knows it and its rules by (the group's name, the region).
    static QString notInForceSummary(const Translations& texts, const QList<RuleSetNotInForce>& sets);
    // What the notice keeps folded and Copy takes along: one line per set with its tag, the rules as
    // the configuration names them, and its address.
    static QString notInForceText(const Translations& texts, const QList<RuleSetNotInForce>& sets);
    // A set and a rule as the user knows them.
    static QString setDisplayName(const Translations& texts, const QString& tag);
    static QString ruleDisplayName(const Translations& texts, const QString& name);
};
