#pragma once

#include <QPointer>
#include <memory>

#include "settings_kit/group_item.h"
#include "ui/lasy_rendering_state.h"
#include "ui/typed_route.h"

class GroupPageView;
class Translations;
class PageHeader;
class PageBody;
class QToolButton;

// Shows one option page as a screen: the page header (with a done button when there is a check), then
// the groups its provider gives, asked anew on every draw. After the user has used a text, switch,
// push, interval or choice row, the screen draws again once that row's callback has finished, so a page
// shows its current values after each edit with no code of its own.
//
// Only the latest provider call is drawn: a slower, older call that completes afterwards is dropped,
// and while a call is pending the last drawn page stays. A provider that fails shows an empty page and
// one alert; while it keeps failing, further draws show no further alerts, until it has succeeded again.
class GroupScreen : public LasyRenderingState {
    Q_OBJECT
public:
    using Refresh = std::function<void()>;
    using Provider = std::function<QCoro::Task<QList<GroupItem>>(PageContext context, Refresh refresh)>;
    using DoneCheck = std::function<QCoro::Task<bool>(PageContext context)>;

    GroupScreen(QString title, Provider getOptions, DoneCheck onDone = {});

    // The route name of the page `id` ("rout" as in route: the settings a route is pushed with), the
    // class name, ":" and the id.
    static QString routSettings(const QString& id);
    // Pushes the page of `route` (its area's routes header declares it) over `from` and completes when
    // it is closed: true when the user finished with the done button and the check agreed, none after
    // back.
    static QCoro::Task<std::optional<QVariant>> open(PageContext from, TypedRoute<> route, QString title,
                                                     Provider getOptions, DoneCheck onDone = {});
    // The same for a page whose id comes from data (an outbound's type, a form's field key), under
    // `routSettings(id)`.
    static QCoro::Task<std::optional<QVariant>> open(PageContext from, QString id, QString title,
                                                     Provider getOptions, DoneCheck onDone = {});

    // One provider call with the redraw wrappers installed in the rows it answers.
    QCoro::Task<QList<GroupItem>> getGroupOptions();
    // The same; a failure shows the alert (once per run of failures) and answers no groups.
    QCoro::Task<QList<GroupItem>> getGroupOptionsWithTryCatch();

    GroupPageView* pageView() const { return page_; }
    // How often the provider was called; diagnostics and tests read it.
    int providerCalls() const { return providerCalls_; }

protected:
    void setupUi() override;
    void render() override;

private:
    static QCoro::Task<void> load(QPointer<GroupScreen> self, int call);
    static QCoro::Task<void> finish(QPointer<GroupScreen> self, DoneCheck onDone);
    void wrapCallbacks(QList<GroupItem>& groups);

    QString title_;
    // The texts `title_` was read from.
    std::shared_ptr<const Translations> titleTexts_;
    Provider getOptions_;
    DoneCheck onDone_;
    int latestCall_ = 0;
    int providerCalls_ = 0;
    bool failing_ = false;

    PageHeader* header_ = nullptr;
    QToolButton* done_ = nullptr;
    PageBody* scroll_ = nullptr;
    GroupPageView* page_ = nullptr;
};
