#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

class DiversionRulesGroup;

// The match lists of a custom diversion group the editor shows, in the order of its form.
enum class DiversionEditField {
    ruleSetBuildIn,
    ruleSet,
    processName,
    processPath,
    processDir,
    domainSuffix,
    domain,
    domainKeyword,
    domainRegex,
    ipCidr,
    networkType,
    network,
    wifiSsid,
    wifiBssid,
    port,
    portRange,
    protocol,
};
inline constexpr int kDiversionEditFieldCount = 17;

// Whether a connection must meet any (`or_`) or all (`and_`) of a group's filled-in conditions.
enum class LogicOperations { or_, and_ };

// What the editor shows: the logic selector, and per field none (hidden, its list kept as it is), ""
// (shown with the group's list) or a value added to the group's list when it is not there yet.
struct DiversionGroupCustomEditOptions {
    bool showLogicOperation = true;
    std::array<std::optional<QString>, kDiversionEditFieldCount> values;

    // Every field shown, nothing added.
    static DiversionGroupCustomEditOptions allFields();
    // One field with one value (a connection's domain, address, port or process), no selector.
    static DiversionGroupCustomEditOptions single(DiversionEditField field, QString value);

    const std::optional<QString>& value(DiversionEditField field) const { return values[size_t(field)]; }
};

using DiversionEditTexts = std::array<QString, kDiversionEditFieldCount>;

// The rules of the custom group editor, apart from its widgets.
class DiversionGroupCustomEdit {
public:
    // One entry per line: repeated lines dropped (the first kept), then each trimmed, empty ones dropped.
    static QStringList convertToList(const QString& text);
    // The field texts the editor starts with for `group`: the list one entry per line with a line break
    // after the last, then the option's value when the list lacks it (an address completed with "/32"
    // or "/128"; a port compared as a number). Hidden fields stay empty.
    static DiversionEditTexts startTexts(const DiversionRulesGroup& group,
                                         const DiversionGroupCustomEditOptions& options);
    // A picker's answer merged into a field: the picked values it does not hold yet appended.
    static QString mergePicked(const QString& text, const QStringList& picked);

    struct SaveOutcome {
        enum class Kind { saved, noGroup, refused };
        Kind kind = Kind::saved;
        // The refusal, worded for the user.
        QString message;
    };
    // Checks the shown fields and writes them and the logic operation into the custom group named
    // `groupName`; the diversion store is saved and the servers are marked changed. A refusal leaves the
    // group as it was (remote rule sets already checked stay registered).
    static QCoro::Task<SaveOutcome> save(QString groupName, DiversionGroupCustomEditOptions options,
                                         DiversionEditTexts texts, LogicOperations logic);

    // ---- the entry checks, shared with the import of custom-rules files
    // "geosite:", "geoip:" or "acl:" and a code the shipped lists of that kind hold.
    static bool isBuiltInRuleSet(const QString& entry);
    // An https address whose last path segment ends in ".srs" or ".json".
    static bool isRemoteRuleSetUrl(const QString& entry);
    // Decimal with an optional sign, or "0x" and hexadecimal digits, in 0 to 65535.
    static std::optional<qint64> readPort(const QString& entry);
    static bool isIpCidr(const QString& entry);
    // A pattern the core's regular expressions can compile.
    static bool isRegex(const QString& entry);

    // The refusal texts, in the current language.
    static QString invalidText(const QString& label, const QString& entry);
    static QString invalidRuleSetBuildInText(const QString& entry);
    static QString invalidRuleSetText(const QString& entry);
    static QString invalidIpCidrText(const QString& entry);
    static QString invalidRegexText(const QString& entry);
};
