#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>

#include "ui/lasy_rendering_state.h"

class CircularProgressIndicator;
class PageHeader;
class QLabel;
class QPushButton;
class QVBoxLayout;
class TextFieldEx;

// Asks the running core which rule a domain meets and through which outbounds it would go, and lists
// the state of the core's remote rule sets. The last domain checked is kept in the settings.
class DiversionRuleDetectScreen : public LasyRenderingState {
    Q_OBJECT
public:
    DiversionRuleDetectScreen();

    bool busy() const { return busy_; }
    QString queriedDomain() const { return queried_; }
    QString rule() const { return rule_; }
    QString chain() const { return chain_; }
    QString ruleSetReport() const { return report_; }
    // The rows of the rule-set states, tag then state, as last shown.
    QStringList ruleSetStateRows() const;

    QCoro::Task<> onPressCheck();

    // The chain as the screen shows it: the first and the last outbound, by their names.
    static QString getChain(const QStringList& tags);
    static QString getTagName(const QString& tag);

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    static QCoro::Task<> loadStates(QPointer<DiversionRuleDetectScreen> self, int generation);
    void showStates(const QList<QPair<QString, QString>>& rows);

    bool busy_ = false;
    QString domainText_;
    QString queried_;
    bool queriedDiffers_ = false;
    QString rule_;
    QString chain_;
    QString report_;
    int statesGeneration_ = 0;

    PageHeader* header_ = nullptr;
    TextFieldEx* field_ = nullptr;
    QPushButton* detect_ = nullptr;
    CircularProgressIndicator* spinner_ = nullptr;
    QLabel* domainLabel_ = nullptr;
    QLabel* domainValue_ = nullptr;
    QLabel* ruleLabel_ = nullptr;
    QLabel* ruleValue_ = nullptr;
    QLabel* chainLabel_ = nullptr;
    QLabel* chainValue_ = nullptr;
    QLabel* reportLabel_ = nullptr;
    QLabel* reportValue_ = nullptr;
    QWidget* states_ = nullptr;
    QVBoxLayout* statesLayout_ = nullptr;
};
