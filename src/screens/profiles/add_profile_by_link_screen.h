#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

#include "foundation/return_result.h"
#include "import/remote_content.h"
#include "screens/profiles/profiles_routes.h"
#include "settings_kit/group_item.h"
#include "stores/server_config.h"
#include "ui/lasy_rendering_state.h"

class CircularProgressIndicator;
class GroupPageView;
class PageHeader;
class QLabel;
class QPlainTextEdit;
class QTimer;
class QToolButton;
class TextFieldEx;

// The form that adds a remote profile: a link (or pasted content), its remark, and the download and
// update options. It checks the input, hands it to the store and reports the outcome; it pops true
// after an add, nothing when left by back.
class AddProfileByLinkOrContentScreen : public LasyRenderingState {
    Q_OBJECT
public:
    using Duration = std::chrono::microseconds;

    explicit AddProfileByLinkOrContentScreen(AddProfileByLinkArgs args = {});
    ~AddProfileByLinkOrContentScreen() override;

    // The first failing check's text (link empty, link stored, remark empty, too long, used), or none.
    // Both texts are trimmed by the caller.
    static std::optional<ReturnResultError> validAddSubscription(PageContext context, const QString& remark,
                                                                 const QString& link);
    // A derived remark no stored profile has: `remark` itself, else "remark 2", "remark 3", …, the
    // remark shortened so the whole stays within the remark's length limit.
    static QString uniqueRemark(const QString& remark);
    // The text the failure alert shows for an add's error.
    static QString errorTextFor(PageContext context, const QString& error);
    // What the link alone says about a remark: whether it is (or holds) an http or https link, that
    // link, its host, and the fragment, else "remarks", else "name" (empty when none is given).
    struct LinkRemark {
        bool webLink = false;
        QString url;
        QString host;
        QString candidate;
    };
    // A single pasted server link's "#name" is its candidate too, though it is no web link.
    static LinkRemark remarkFromLink(const QString& text);
    // Whether a page title is a web server's file listing ("Directory listing for /", "Index of /"),
    // which never names a profile.
    static bool isServerPageTitle(const QString& title);
    // A picked interval: fewer than 5 whole minutes become 5 minutes; none stays none.
    static std::optional<Duration> clampUpdateInterval(std::optional<Duration> picked);
    static ProxyStrategy strategyFromPick(const QString& value);

    QCoro::Task<> onAdd();
    // Fills an empty remark from the link after a quiet moment: from the link itself, else from the
    // page title, else the host.
    void updateRemarkByText();

    // Milliseconds of quiet typing before the remark is derived; a test shortens the wait.
    static int titleDelayMs();
    static void setTitleDelayMsForTest(int ms);
    static void resetForTest();

    bool busy() const { return busy_; }
    const std::shared_ptr<RemoteContent>& remoteContent() const { return remoteContent_; }
    QString linkText() const;
    QString remarkText() const;
    std::optional<Duration> updateDuration() const { return updateDuration_; }
    ProxyStrategy proxyStrategy() const { return proxyStrategy_; }
    bool xhwid() const { return xhwid_; }
    const QStringList& userAgentCompatibles() const { return userAgentCompatibles_; }
    GroupPageView* options() const { return options_; }

    // Option handlers (the rows call them; tests too).
    void setUpdateInterval(bool cancelled, std::optional<Duration> picked);
    void setProxyStrategy(const QString& value);

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    // Derives the remark for the link as it stands; done once the remark is set or nothing named it.
    QCoro::Task<> deriveRemark();
    QCoro::Task<> fetchTitleRemark(quint64 generation, QString url);
    QCoro::Task<> onTapUserAgent();
    QCoro::Task<> onTapFilter();
    void showContent();
    void setDerivedRemark(const QString& remark);
    QList<GroupItem> groupOptions();

    AddProfileByLinkArgs args_;
    bool busy_ = false;
    bool keepDiversionRules_ = false;
    bool userAgentAppend_ = true;
    QStringList userAgentCompatibles_;
    bool xhwid_ = false;
    QString website_;
    QString decryptPassword_;
    std::shared_ptr<RemoteContent> remoteContent_ = std::make_shared<RemoteContent>();
    ProxyFilter proxyFilter_;
    ProxyStrategy proxyStrategy_ = ProxyStrategy::preferProxy;
    std::optional<Duration> updateDuration_ = std::chrono::seconds(43200);
    bool reloadAfterProfileUpdate_ = false;
    bool testLatencyAfterProfileUpdate_ = false;
    bool testLatencyAutoRemove_ = false;
    // Each change of the link starts a new derivation; an older title answer is dropped.
    quint64 remarkGeneration_ = 0;
    // A derivation is due or running for the link as it stands: an add waits for it.
    bool remarkPending_ = false;
    LinkRemark pendingTitle_;

    PageHeader* header_ = nullptr;
    QToolButton* view_ = nullptr;
    QToolButton* save_ = nullptr;
    CircularProgressIndicator* progress_ = nullptr;
    QLabel* linkLabel_ = nullptr;
    QPlainTextEdit* link_ = nullptr;
    QLabel* remarkLabel_ = nullptr;
    TextFieldEx* remark_ = nullptr;
    GroupPageView* options_ = nullptr;
    QTimer* titleTimer_ = nullptr;
};
