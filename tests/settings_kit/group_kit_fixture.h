#pragma once

#include <gtest/gtest.h>
#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPoint>

#include "foundation/app_flags.h"
#include "settings_kit/group_item.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/group_item_rows.h"
#include "settings_kit/group_screen.h"
#include "support/screen_harness.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/app_route_observer.h"
#include "ui/navigator.h"
#include "ui/route_registry.h"
#include "ui/themes.h"

// The page an option page is opened from.
class KitRootScreen : public LasyRenderingState {
    Q_OBJECT
protected:
    void setupUi() override {}
    void render() override {}
};

// Opens in the provider's answer when told to, so a test decides the order in which calls complete.
class ProviderGate : public QObject {
    Q_OBJECT
public:
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

namespace kit {

// A provider that answers at once with what `build` makes from the current values.
GroupScreen::Provider now(std::function<QList<GroupItem>()> build);
// A provider that answers `build()` once `gate` opens.
GroupScreen::Provider gated(ProviderGate* gate, std::function<QList<GroupItem>()> build);
// A provider that fails with `message`.
GroupScreen::Provider failing(QString message);

}  // namespace kit

// A shown navigator over a plain root page, clean process-wide state, and helpers to open option
// pages and act on them as a user does.
class GroupKitTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens an option page over the root and lets it draw.
    GroupScreen* openPage(GroupScreen::Provider provider, GroupScreen::DoneCheck onDone = {},
                          const QString& title = QStringLiteral("Options"));
    std::optional<QVariant> pageResult() const { return pageResult_ ? *pageResult_ : std::nullopt; }
    bool pageClosed() const { return pageDone_; }

    // The row widgets of the open page, in order over all cards.
    QList<GroupItemRow*> rows() const;
    GroupItemRow* row(const QString& label) const;
    template <typename T = QWidget>
    T* inRow(const QString& label, const QString& name) const
    {
        auto* r = row(label);
        return r ? r->findChild<T*>(name) : nullptr;
    }
    template <typename T = QWidget>
    T* inTop(const QString& name) const
    {
        return harness.inTop<T>(name);
    }
    QString topName() const { return harness.topName(); }
    QDialog* topDialog() const { return harness.topDialog(); }

    void clickRow(const QString& label) const;
    static void settle() { test::drainPostedEvents(); }

    test::ScreenHarness harness;
    RouteRegistry& routes = harness.routes;
    Navigator* navigator = nullptr;
    KitRootScreen* root = nullptr;
    GroupScreen* page = nullptr;

private:
    std::shared_ptr<std::optional<QVariant>> pageResult_;
    bool pageDone_ = false;
};
