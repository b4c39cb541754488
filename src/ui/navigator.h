#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "ui/app_route_observer.h"
#include "ui/typed_route.h"

class LasyRenderingState;
class QDialog;
class QStackedWidget;
class RouteRegistry;
class Themes;

namespace navigator_detail {
struct RouteWaiter;
}

// One entry of the navigator's route list. A page lives in the page stack; a dialog (a QDialog drawn as
// a child of the window, centred over a scrim) and a sheet are overlays inside the window. `owner` is the
// screen a dialog or sheet was opened over (for a page, the page itself).
struct Route {
    QString name;
    RouteKind kind = RouteKind::page;
    QPointer<QWidget> widget;
    QPointer<LasyRenderingState> owner;
    bool backDismissible = true;
    std::shared_ptr<navigator_detail::RouteWaiter> waiter;
};

// The main window's navigation: a stack of pages, with dialogs and sheets above them, kept as one list
// of routes so that "pop the top route" means exactly that whatever the route is.
//
// Every push answers a task that completes with the route's result when the route is popped (none when
// it was closed without one, or when the navigator goes away). Pages of other areas are pushed by name
// through the route registry the program gives it, so no page needs to link against another; tests give
// a registry of fakes.
//
// The navigator also carries the look its screens are drawn with: screens and the widgets inside them
// reach the theme through their `PageContext`, which asks the navigator.
//
// Back (the page header's button, Esc, Alt+Left, the mouse's back button) pops the top route unless it
// is the root page, a page whose screen refuses (`canPop()`), or a route that only its owner may close
// (the loading dialog).
class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // The page factories the typed pushes use; none knows no names. The registry must outlive the navigator.
    void setRouteRegistry(const RouteRegistry* registry) { registry_ = registry; }
    const RouteRegistry* routeRegistry() const { return registry_; }
    // The theme object of this window (the application's one unless a test gives another).
    Themes& themes() const;

    // Takes ownership of `screen`, mounts it and shows it on top.
    QCoro::Task<std::optional<QVariant>> push(LasyRenderingState* screen, const QString& name);
    // Builds the screen registered for `route` with `args` and answers its typed result (none when it
    // was closed without one); a route nobody registered completes at once with none. A route whose
    // name is made at run time (a chosen page) is pushed as a `TypedRoute` built from that name.
    template <typename Args, typename Result>
    auto push(const TypedRoute<Args, Result>& route, const std::type_identity_t<Args>& args)
    {
        return typedResult<Result>(pushNamed(route.name, QVariant::fromValue(args)));
    }
    template <typename Result>
    auto push(const TypedRoute<void, Result>& route)
    {
        return typedResult<Result>(pushNamed(route.name, QVariant()));
    }
    // Shows `dialog` inside the window over a scrim that takes every click beside it (open(), never
    // exec()), and takes ownership of it.
    QCoro::Task<std::optional<QVariant>> pushDialog(QDialog* dialog, const QString& name,
                                                    LasyRenderingState* owner, bool backDismissible = true);
    // Shows `panel` sliding up from the bottom over a dimming scrim that swallows input; a click on the
    // scrim closes the sheet without result.
    QCoro::Task<std::optional<QVariant>> pushSheet(QWidget* panel, const QString& name,
                                                   LasyRenderingState* owner);

    // Pops the top route; the root page stays. Answers whether a route was popped.
    bool pop(std::optional<QVariant> result = std::nullopt);
    // Closes the route holding `inside` (a route widget or any widget inside one) and every route above
    // it, handing `result` to that route; a dialog or sheet closes alone, leaving the pages opened above
    // it while it was up. Answers false when `inside` is in no route of this navigator.
    bool close(QWidget* inside, std::optional<QVariant> result = std::nullopt);
    // The system's back action.
    bool back();
    // The back action of a control inside a route (the header's arrow): closes that route, and every
    // route above it, handing it `result`, when back may leave it.
    bool backFrom(QWidget* inside, std::optional<QVariant> result = std::nullopt);

    // Whether `inside` lies in the first page, the one that back never closes.
    bool isRootPage(QWidget* inside) const;

    QStringList routeNames() const;
    int routeCount() const { return int(routes_.size()); }
    const Route* topRoute() const;
    // Whether a dialog (an alert, a question) is open anywhere in the route list.
    bool dialogOpen() const;
    LasyRenderingState* currentPage() const;

    // The navigator and owner of a route widget (a dialog or a sheet), wherever it lives.
    static Navigator* navigatorOf(QWidget* widget);
    static LasyRenderingState* routeOwnerOf(QWidget* widget);

Q_SIGNALS:
    void routesChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Every push of another area's page ends here: the registry builds the screen for the route's name.
    // An unknown name completes at once with no result.
    QCoro::Task<std::optional<QVariant>> pushNamed(const QString& name, const QVariant& args);

    template <typename Result>
    static auto typedResult(QCoro::Task<std::optional<QVariant>> pushed)
    {
        if constexpr (std::is_void_v<Result>)
            return awaitVoid(std::move(pushed));
        else
            return awaitTyped<Result>(std::move(pushed));
    }
    static QCoro::Task<void> awaitVoid(QCoro::Task<std::optional<QVariant>> pushed);
    template <typename Result>
    static QCoro::Task<std::optional<Result>> awaitTyped(QCoro::Task<std::optional<QVariant>> pushed)
    {
        const std::optional<QVariant> popped = co_await std::move(pushed);
        co_return TypedRoute<void, Result>::resultOf(popped);
    }

    QCoro::Task<std::optional<QVariant>> addRoute(Route route);
    int indexOfRouteContaining(QWidget* inside) const;
    bool isRootIndex(int index) const;
    bool backMayClose(const Route& route) const;
    void removeFrom(int index, std::optional<QVariant> result);
    // The one route at `index`, a dialog or sheet, with the routes above it left as they stand.
    void removeAt(int index, std::optional<QVariant> result);
    void tearDown(Route& route);

    QStackedWidget* pages_ = nullptr;
    QList<Route> routes_;
    const RouteRegistry* registry_ = nullptr;
};
