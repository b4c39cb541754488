/*
 * Turns a rule group's lists into editor texts and back. DiversionGroupCustomEdit::startTexts
 * builds one text per shown field, mergePicked adds chosen values to a text, and save splits the
 * texts with convertToList, checks them on a clone and copies the result into the live group only
 * once every check has passed. Texts and options are arrays indexed by DiversionEditField, so its
 * values must run from 0 without gaps. An option without a value means the field is not shown, and
 * save then keeps that field's list.
 */
#include "stores/diversion_group_edit.h"

#include "foundation/network_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "stores/diversion_group_config.h"
#include "stores/ruleset_codes_utils.h"
#include "stores/server_manager.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace {

using EditField = DiversionEditField;

// Maps a field to the list inside g; the pointer is valid only as long as g is. A new field needs
// a case here, or the loops over all fields get a null pointer for it.
QStringList* editListOf(DiversionRulesGroup& g, EditField field)
{
    switch (field) {
        case EditField::ruleSetBuildIn:
            return &g.rule_set_build_in;
        case EditField::ruleSet:
            return &g.rule_set;
        case EditField::processName:
            return &g.process_name_windows;
        case EditField::processPath:
            return &g.process_path_windows;
        case EditField::processDir:
            return &g.process_dir_windows;
        case EditField::domainSuffix:
            return &g.domain_suffix;
        case EditField::domain:
            return &g.domain;
        case EditField::domainKeyword:
            return &g.domain_keyword;
        case EditField::domainRegex:
            return &g.domain_regex;
        case EditField::ipCidr:
            return &g.ip_cidr;
        case EditField::networkType:
            return &g.network_type;
        case EditField::network:
            return &g.network;
        case EditField::wifiSsid:
            return &g.wifi_ssid;
        case EditField::wifiBssid:
            return &g.wifi_bssid;
        case EditField::port:
            // Ports are integers, not texts, so callers must handle this field themselves.
            return nullptr;
        case EditField::portRange:
            return &g.port_range;
        case EditField::protocol:
            return &g.protocol;
    }
    return nullptr;
}

const QStringList* editListOf(const DiversionRulesGroup& g, EditField field)
{
    // The cast lets both overloads share one switch. The result is const again, so callers cannot
    // write through it.
    return editListOf(const_cast<DiversionRulesGroup&>(g), field);
}

std::shared_ptr<const Translations> editTexts()
{
    return LocaleSettings::instance().translations();
}

ServerDiversionGroupRuleSetItem remoteRuleSet(const QString& url)
{
    ServerDiversionGroupRuleSetItem item;
    item.type = QStringLiteral("remote");
    // The URL doubles as the tag, so the URLs in a group's rule_set list name the set directly.
    item.tag = url;
    item.format = url.endsWith(QLatin1String(".json")) ? QStringLiteral("source") : QStringLiteral("binary");
    item.url = url;
    return item;
}

void registerRuleSets(const QStringList& urls)
{
    // A reference to the live config, so the appends below land there.
    auto& items = ServerManager::getDiversionGroupConfig().rule_set_items;
    for (const QString& url : urls) {
        const ServerDiversionGroupRuleSetItem wanted = remoteRuleSet(url);
        // Checked anew for each URL, after earlier appends, so a URL given twice is added once.
        const bool known = std::any_of(items.cbegin(), items.cend(), [&](const auto& item) {
            return item.type == wanted.type && item.tag == wanted.tag && item.format == wanted.format &&
                   item.url == wanted.url;
        });
        if (!known)
            items.append(wanted);
    }
}

DiversionRulesGroupPtr findCustomGroup(const QString& name)
{
    // Returns the first group of that name as a shared pointer to the live object, so changes
    // through it show in the config.
    for (const auto& group : ServerManager::getDiversionCustomGroup()->groups)
        if (group->name == name)
            return group;
    return nullptr;
}

}  // namespace

DiversionGroupCustomEditOptions DiversionGroupCustomEditOptions::allFields()
{
    DiversionGroupCustomEditOptions options;
    // An empty text, not an absent one: the fields count as shown but have nothing to add.
    options.values.fill(QString());
    return options;
}

DiversionGroupCustomEditOptions DiversionGroupCustomEditOptions::single(DiversionEditField field,
                                                                        QString value)
{
    DiversionGroupCustomEditOptions options;
    options.showLogicOperation = false;
    // The other fields stay without a value, so saving leaves their lists alone.
    options.values[size_t(field)] = std::move(value);
    return options;
}

// One entry per line, trimmed, blank lines dropped, order kept. The lines "a", "", " b ", "a" give
// [a, b].
QStringList DiversionGroupCustomEdit::convertToList(const QString& text)
{
    if (text.isEmpty())
        return {};
    QStringList out;
    QSet<QString> seen;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (seen.contains(line))
            continue;
        seen.insert(line);
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            out.append(trimmed);
    }
    return out;
}

DiversionEditTexts DiversionGroupCustomEdit::startTexts(const DiversionRulesGroup& group,
                                                        const DiversionGroupCustomEditOptions& options)
{
    DiversionEditTexts texts;
    for (int i = 0; i < kDiversionEditFieldCount; ++i) {
        const auto field = EditField(i);
        const std::optional<QString>& option = options.values[size_t(i)];
        if (!option)
            continue;
        QString& text = texts[size_t(i)];
        if (field == EditField::port) {
            QStringList numbers;
            for (const qint64 port : group.port)
                numbers.append(QString::number(port));
            // The closing line break puts whatever is added next on a line of its own.
            if (!numbers.isEmpty())
                text = numbers.join(QLatin1Char('\n')) + QLatin1Char('\n');
            bool ok = false;
            const qint64 wanted = option->toLongLong(&ok);
            // With ports 80 and 443, the option "443" adds nothing and "53" adds a third line. An
            // option that is not a number is added as it stands, and save will check it.
            if (!option->isEmpty() && !(ok && group.port.contains(wanted)))
                text += *option + QLatin1Char('\n');
            continue;
        }
        // Never null here, since port was dealt with above.
        const QStringList& list = *editListOf(group, field);
        if (!list.isEmpty())
            text = list.join(QLatin1Char('\n')) + QLatin1Char('\n');
        if (option->isEmpty())
            continue;
        QString added = *option;
        // The option is taken as a single address, and a colon marks it as IPv6. The prefix length
        // goes on before the comparison, because the list holds entries in that form.
        if (field == EditField::ipCidr)
            added += option->contains(QLatin1Char(':')) ? QLatin1String("/128") : QLatin1String("/32");
        if (!list.contains(added))
            text += added + QLatin1Char('\n');
    }
    return texts;
}

QString DiversionGroupCustomEdit::mergePicked(const QString& text, const QStringList& picked)
{
    // With nothing picked the text comes back untouched, blank lines included. Otherwise it is
    // normalised: "a", "b" with picks [b, c] gives "a", "b", "c", without a closing line break.
    if (picked.isEmpty())
        return text;
    QStringList entries = convertToList(text);
    for (const QString& value : picked)
        if (!entries.contains(value))
            entries.append(value);
    return entries.join(QLatin1Char('\n'));
}

// The parameters are taken by value because the coroutine outlives the call; the lambdas below
// refer to these copies.
QCoro::Task<DiversionGroupCustomEdit::SaveOutcome> DiversionGroupCustomEdit::save(
    QString groupName, DiversionGroupCustomEditOptions options, DiversionEditTexts texts,
    LogicOperations logic)
{
    using Kind = SaveOutcome::Kind;
    const DiversionRulesGroupPtr group = findCustomGroup(groupName);
    if (!group)
        co_return SaveOutcome{Kind::noGroup, {}};
    // All edits go to this copy, so a refusal at any point leaves the group's lists as they were.
    const DiversionRulesGroupPtr copy = group->clone();
    const auto shown = [&](EditField f) { return options.value(f).has_value(); };
    const auto entries = [&](EditField f) { return convertToList(texts[size_t(f)]); };
    const auto refuse = [](QString message) { return SaveOutcome{Kind::refused, std::move(message)}; };
    // Not for port, whose editListOf result is null.
    const auto take = [&](EditField f) {
        if (shown(f))
            *editListOf(*copy, f) = entries(f);
    };

    if (shown(EditField::ruleSetBuildIn)) {
        copy->rule_set_build_in = entries(EditField::ruleSetBuildIn);
        // Here and below, the first bad entry ends the save and is quoted in the message.
        for (const QString& entry : copy->rule_set_build_in)
            if (!isBuiltInRuleSet(entry))
                co_return refuse(invalidRuleSetBuildInText(entry));
    }
    // When this field is not shown, the copy still has the group's own URLs, and those are
    // registered below.
    if (shown(EditField::ruleSet)) {
        copy->rule_set = entries(EditField::ruleSet);
        for (const QString& entry : copy->rule_set)
            if (!isRemoteRuleSetUrl(entry))
                co_return refuse(invalidRuleSetText(entry));
    }
    take(EditField::processName);
    take(EditField::processPath);
    take(EditField::processDir);
    // Kept even when a later field is refused: the rule sets are valid on their own.
    registerRuleSets(copy->rule_set);

    const auto t = editTexts();
    take(EditField::domainSuffix);
    if (shown(EditField::domain)) {
        copy->domain = entries(EditField::domain);
        for (const QString& entry : copy->domain)
            if (!NetworkUtils::isDomain(entry))
                co_return refuse(invalidText(t->meta.domain(), entry));
    }
    take(EditField::domainKeyword);
    if (shown(EditField::domainRegex)) {
        copy->domain_regex = entries(EditField::domainRegex);
        for (const QString& entry : copy->domain_regex)
            if (!isRegex(entry))
                co_return refuse(invalidRegexText(entry));
    }
    if (shown(EditField::ipCidr)) {
        copy->ip_cidr = entries(EditField::ipCidr);
        for (const QString& entry : copy->ip_cidr)
            if (!isIpCidr(entry))
                co_return refuse(invalidIpCidrText(entry));
    }
    take(EditField::network);
    take(EditField::networkType);
    take(EditField::wifiSsid);
    take(EditField::wifiBssid);
    if (shown(EditField::port)) {
        QList<qint64> ports;
        for (const QString& entry : entries(EditField::port)) {
            const std::optional<qint64> port = readPort(entry);
            if (!port)
                co_return refuse(invalidText(t->meta.port(), entry));
            ports.append(*port);
        }
        copy->port = ports;
    }
    if (shown(EditField::portRange)) {
        // The text is tested as a whole: "1000-2000" on one line refuses the field, and the
        // message quotes the full text.
        const QString& whole = texts[size_t(EditField::portRange)];
        if (whole.contains(QLatin1Char('-')))
            co_return refuse(invalidText(t->meta.portRange(), whole));
        copy->port_range = entries(EditField::portRange);
    }
    take(EditField::protocol);

    // No refusal is possible from here on, and nothing was awaited since the group was looked up,
    // so the group changes in one go.
    group->or_ = logic == LogicOperations::or_;
    // Fields not shown are copied too, but the clone holds their old values. Port gives a null
    // pointer and is copied after the loop.
    for (int i = 0; i < kDiversionEditFieldCount; ++i)
        if (QStringList* list = editListOf(*group, EditField(i)))
            *list = *editListOf(std::as_const(*copy), EditField(i));
    group->port = copy->port;
    // Set before the save starts, once the group holds the new values.
    ServerManager::setDirty(true);
    auto saving = ServerManager::saveDiversionGroupConfig();
    co_await std::move(saving);
    co_return SaveOutcome{Kind::saved, {}};
}
