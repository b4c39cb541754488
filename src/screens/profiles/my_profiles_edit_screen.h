#pragma once

#include <qcoro/qcorotask.h>
#include <QStringList>
#include <chrono>
#include <optional>

#include "foundation/return_result.h"
#include "settings_kit/group_item.h"
#include "stores/server_config.h"
#include "ui/lasy_rendering_state.h"

class GroupPageView;
class PageHeader;
class QLabel;
class QPlainTextEdit;
class QToolButton;
class TextFieldEx;

// Edits one stored profile: its remark, its link and the download and update options it was added
// with. A save writes into the stored record (the profile list writes the file when it closes) and
// pops true; nothing changed, or back, pops no value.
class MyProfilesEditScreen : public LasyRenderingState {
    Q_OBJECT
public:
    using Duration = std::chrono::microseconds;

    explicit MyProfilesEditScreen(QString groupId);

    // The first failing check's text, or none. An unchanged remark or link always passes.
    static std::optional<QString> checkRemark(PageContext context, const QString& stored,
                                              const QString& remark);
    static std::optional<QString> checkUrl(PageContext context, const QString& stored, const QString& url);
    // A picked interval: above 365 days becomes 365 days, below 5 minutes becomes 5 minutes.
    static std::optional<Duration> clampUpdateInterval(std::optional<Duration> picked);

    QCoro::Task<> onTapSave();
    QCoro::Task<> onTapUserAgent();
    QCoro::Task<> onTapFilter();
    void setUpdateInterval(bool cancelled, std::optional<Duration> picked);

    const ProxyFilter& proxyFilter() const { return proxyFilter_; }
    std::optional<Duration> updateDuration() const { return updateDuration_; }
    GroupPageView* options() const { return options_; }

protected:
    void setupUi() override;
    void initState() override;
    void render() override;

private:
    static QCoro::Task<> noop() { co_return; }
    QList<GroupItem> getGroupOptions();
    // Whether every field equals the stored record's.
    bool unchanged(const ServerConfigGroupItem& group, const QString& remark, const QString& url) const;

    QString groupId_;
    bool remote_ = false;
    QString website_;
    ProxyStrategy proxyStrategy_ = ProxyStrategy::preferProxy;
    std::optional<Duration> updateDuration_ = std::chrono::seconds(43200);
    bool userAgentAppend_ = true;
    QStringList userAgentCompatibles_;
    bool xhwid_ = false;
    ProxyFilter proxyFilter_;
    bool keepDiversionRules_ = false;
    bool reloadAfterProfileUpdate_ = false;
    bool testLatencyAfterProfileUpdate_ = false;
    bool testLatencyAutoRemove_ = false;
    QString decryptPassword_;

    PageHeader* header_ = nullptr;
    QToolButton* save_ = nullptr;
    QLabel* urlLabel_ = nullptr;
    QPlainTextEdit* url_ = nullptr;
    QLabel* remarkLabel_ = nullptr;
    TextFieldEx* remark_ = nullptr;
    GroupPageView* options_ = nullptr;
};
