#pragma once

#include <qcoro/qcorotask.h>
#include <memory>

#include "screens/routing/routing_routes.h"
#include "screens/settings/first_run_page.h"

class DiversionCustomRules;
class GlyphButton;
class GroupPageView;
class QLabel;

// A checklist of custom rules, one switch per rule naming the rule and its outbound; confirming
// imports the rules that are on into the custom diversion groups. The first run shows it without a
// way back, with "Next"; the custom groups screen with a back arrow and a done icon.
class DiversionRulesCustomSetScreen : public FirstRunPage {
    Q_OBJECT
public:
    explicit DiversionRulesCustomSetScreen(DiversionRulesCustomSetArgs args);

    // Empty until the rules are ready.
    const DiversionCustomRules* rules() const { return loaded_ ? rules_.get() : nullptr; }
    GroupPageView* rows() const { return groups_; }
    // The text a rule's row shows: its name, an arrow and the outbound's label. An outbound the
    // checklist does not know is cleared, so the rule comes in without an outbound choice.
    static QString rowText(QString& outbound, const QString& name);

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void onForward() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<> load(QPointer<DiversionRulesCustomSetScreen> self, QString region);
    QCoro::Task<> onTapDone();

    DiversionRulesCustomSetArgs args_;
    std::shared_ptr<DiversionCustomRules> rules_;
    bool loaded_ = false;
    bool importing_ = false;
    QLabel* tip_ = nullptr;
    GroupPageView* groups_ = nullptr;
    GlyphButton* done_ = nullptr;
};
