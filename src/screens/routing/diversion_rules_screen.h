#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QSet>
#include <QString>

#include "settings_kit/group_item.h"
#include "stores/diversion_group_config.h"
#include "stores/diversion_rules_selection.h"
#include "ui/lasy_rendering_state.h"

class GroupPageView;
class PageHeader;
class QLabel;

// The overview of every diversion group with the outbound and DNS servers chosen for it: the groups of
// the enabled profiles and the custom ones, the picked GeoSite, GeoIP and ACL codes, and the final rule.
// The stores are edited in memory and all saved when the screen closes.
class DiversionRulesScreen : public LasyRenderingState {
    Q_OBJECT
public:
    DiversionRulesScreen();

    GroupPageView* groups() const { return groups_; }
    // The cards as they are drawn now.
    QList<GroupItem> getGroupOptions();
    // The display name of a group: the tag a rule-set address stands for, or the name itself.
    static QString getDiversionShortName(const QString& name);

    QCoro::Task<> onTapItem(DiversionRulesGroupPtr group, ProxyConfigPtr server, QStringList dnsServers,
                            bool deleteIfSelectNone, bool invalid);
    QCoro::Task<> showItemRuleSelect(DiversionRulesGroupPtr group, ProxyConfigPtr server,
                                     bool deleteIfSelectNone, bool invalid);
    QCoro::Task<> showDnsSelect(DiversionRulesGroupPtr group, QStringList dnsServers);
    void onTapItemName(const DiversionRulesGroupPtr& group);
    QCoro::Task<> onTapEdit();

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    GroupItemOptions ruleRow(const DiversionRulesGroupPtr& group, bool codeGroup);
    void addCodeGroup(QList<GroupItem>& out, const QString& title, const QString& groupId,
                      const QStringList& codes, const QString& regionRow);

    QSet<QString> validTags_;
    PageHeader* header_ = nullptr;
    QLabel* tip_ = nullptr;
    GroupPageView* groups_ = nullptr;
};
