#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>

#include "stores/diversion_group_config.h"
#include "stores/diversion_rules_selection.h"
#include "ui/lasy_rendering_state.h"
#include "ui/row_list.h"

class PageHeader;
class QLabel;

// One row of the overview: a card's title, a switch, a group's choice (its outbound, in red when that
// is gone, and "DNS" in its tips when it has DNS servers), or a plain label and value. Rows of one card
// follow each other; the first and the last of a card round its corners. What a tap does is carried
// along; two rows are alike when they show the same.
struct DiversionRulesRow {
    // A note is a line under a card's title that says what the card holds while it holds nothing.
    enum class Kind { title, toggle, rule, text, note };
    QString key;
    Kind kind = Kind::rule;
    QString name;
    QString value;
    QString tips;
    bool on = false;
    bool invalid = false;
    bool first = false;
    bool last = false;
    std::function<void()> onTap;
    std::function<void()> onLongPress;

    bool operator==(const DiversionRulesRow& other) const;
};

// The overview of every diversion group with the outbound and DNS servers chosen for it: the groups of
// the enabled profiles and the custom ones, the picked GeoSite, GeoIP and ACL codes, and the final rule.
// The stores are edited in memory and all saved when the screen closes.
class DiversionRulesScreen : public LasyRenderingState {
    Q_OBJECT
public:
    // The part of a row a tap on its info icon lands on.
    static constexpr int kTipsPart = 1;

    DiversionRulesScreen();

    RowListView* list() const { return list_; }
    const KeyedRowModel<DiversionRulesRow>& rows() const { return model_; }
    // The rows as they are drawn now.
    QList<DiversionRulesRow> buildRows();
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
    DiversionRulesRow ruleRow(const DiversionRulesGroupPtr& group, bool codeGroup);
    void addCodeGroup(QList<DiversionRulesRow>& out, const QString& title, const QString& groupId,
                      const QStringList& codes, const QString& regionRow);
    void showTips(int row);

    QSet<QString> validTags_;
    KeyedRowModel<DiversionRulesRow> model_;
    PageHeader* header_ = nullptr;
    QLabel* tip_ = nullptr;
    RowListView* list_ = nullptr;
};
