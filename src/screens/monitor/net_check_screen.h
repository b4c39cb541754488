#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "core/netcheck/net_check_steps.h"
#include "ui/lasy_rendering_state.h"

class CircularProgressIndicator;
class QAction;
class GlyphButton;
class PageHeader;
class QLabel;
class QPushButton;
class PageBody;
class QVBoxLayout;
class TextFieldEx;

// Checks in one run whether the machine reaches public DNS servers, how the core's rule sets, DNS
// servers and current proxy server stand, how a typed domain is resolved, routed and answered through
// the core, and what the system route table holds. Groups appear as their checks finish; the results
// can be copied as text. The domain of the last valid check is offered again next time.
class NetCheckScreen : public LasyRenderingState {
    Q_OBJECT
public:
    NetCheckScreen();

    bool running() const { return running_; }
    QString testedDomain() const { return testedDomain_; }
    NetCheckTarget target() const { return target_; }
    // The run shown, kept alive by the holder even after the page is gone.
    NetCheckRunPtr run() const { return run_; }
    // Each shown group as its title followed by its rows, a failed row prefixed with "!".
    QStringList shownGroups() const;
    QString copyText() const;

    QCoro::Task<> onPressCheck();
    NetCheckTarget getDomainAndPort() const;

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    QCoro::Task<bool> startVPN();
    static QCoro::Task<> runSteps(QPointer<NetCheckScreen> self, NetCheckRunPtr run);
    NetCheckRunPtr freshRun();
    void _buildData();
    // A step's group: its title, a one-line verdict in the user's language and, behind a toggle, the
    // raw rows the checks wrote.
    QWidget* buildGroup(const NetCheckItem& item, int step);

    bool running_ = false;
    NetCheckTarget target_;
    QString testedDomain_;
    NetCheckRunPtr run_;
    // What each group widget shows, so a redraw rebuilds only the groups that changed.
    std::array<QString, kNetCheckStepCount> shownKeys_;
    std::array<QWidget*, kNetCheckStepCount> groupWidgets_{};
    // Which steps show their raw rows; a group built again keeps it.
    std::array<bool, kNetCheckStepCount> detailsOpen_{};
    // The language the groups were built in: the verdicts are built again after a switch.
    int builtLocale_ = -1;

    PageHeader* header_ = nullptr;
    GlyphButton* copy_ = nullptr;
    PageBody* scroll_ = nullptr;
    TextFieldEx* field_ = nullptr;
    QAction* editIcon_ = nullptr;
    std::optional<bool> editIconDark_;
    QPushButton* check_ = nullptr;
    CircularProgressIndicator* spinner_ = nullptr;
    QLabel* warn_ = nullptr;
    QLabel* region_ = nullptr;
    QLabel* domain_ = nullptr;
    QVBoxLayout* groupsLayout_ = nullptr;
    QWidget* tail_ = nullptr;
};
