#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

// A rule set the core cannot have would only come back as the core's own start error ("parse
// rule-set[0]: open …", "initial rule-set: …"), which names neither the rule that needs it nor what
// the user can do. The start looks at the local files first, and puts the core's download failures
// into words that name the rule set, the rules using it, the reason and the way out.
class CoreRuleSetCheck {
public:
    using Json = nlohmann::ordered_json;

    // The text for the first "local" entry of the configuration whose file is not there (its path taken
    // relative to `workDir`, the core's work folder); none when every file is there or `config` holds
    // no rule sets.
    static std::optional<QString> missingLocalFile(const Json& config, const QString& workDir);
    // The same for the configuration file at `path`; none when it cannot be read (the core then
    // reports its own fault).
    static std::optional<QString> check(const QString& path, const QString& workDir);
    // The core's start error when it failed to download a rule set of the configuration at `path`, in
    // the words above; none when `coreError` is about something else.
    static std::optional<QString> explainStartError(const QString& coreError, const QString& path);
    // The names of the route rules that use the rule set `tag` ("route rule N" for a rule without a
    // name, counted from 1), in the configuration's order; DNS rules only when no route rule does.
    static QStringList rulesUsing(const Json& config, const QString& tag);
};
