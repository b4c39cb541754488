#include "group_kit_fixture.h"

#include <qcoro/qcorosignal.h>

#include "support/widget_state_reset.h"

namespace kit {

namespace {

QCoro::Task<QList<GroupItem>> answerNow(std::function<QList<GroupItem>()> build)
{
    co_return build();
}

QCoro::Task<QList<GroupItem>> answerWhenOpen(QPointer<ProviderGate> gate,
                                             std::function<QList<GroupItem>()> build)
{
    if (gate)
        co_await qCoro(gate.data(), &ProviderGate::opened);
    co_return build();
}

QCoro::Task<QList<GroupItem>> fail(QString message)
{
    throw std::runtime_error(message.toStdString());
    co_return {};
}

}  // namespace

GroupScreen::Provider now(std::function<QList<GroupItem>()> build)
{
    return [build](PageContext, GroupScreen::Refresh) { return answerNow(build); };
}

GroupScreen::Provider gated(ProviderGate* gate, std::function<QList<GroupItem>()> build)
{
    return [gate = QPointer<ProviderGate>(gate), build](PageContext, GroupScreen::Refresh) {
        return answerWhenOpen(gate, build);
    };
}

GroupScreen::Provider failing(QString message)
{
    return [message](PageContext, GroupScreen::Refresh) { return fail(message); };
}

GroupItemOptions text(const QString& name, const QString& value, GroupCallback<> onPush)
{
    auto options = std::make_shared<GroupItemTextOptions>();
    options->name = name;
    options->text = value;
    options->onPush = std::move(onPush);
    return {.textOptions = options};
}

GroupItemOptions toggle(const QString& name, std::optional<bool> value, GroupCallback<bool> onSwitch)
{
    auto options = std::make_shared<GroupItemSwitchOptions>();
    options->name = name;
    options->switchValue = value;
    options->onSwitch = std::move(onSwitch);
    return {.switchOptions = options};
}

GroupItemOptions push(const QString& name, const QString& value, GroupCallback<> onPush)
{
    auto options = std::make_shared<GroupItemPushOptions>(name);
    options->text = value;
    options->onPush = std::move(onPush);
    return {.pushOptions = options};
}

GroupItemOptions choice(const QString& name, QList<std::pair<QString, QString>> tuples,
                        std::optional<QString> selected, GroupCallback<QString> onPicker)
{
    auto options = std::make_shared<GroupItemStringPickerOptions>();
    options->name = name;
    options->tuples = std::move(tuples);
    options->selected = std::move(selected);
    options->onPicker = std::move(onPicker);
    return {.stringPickerOptions = options};
}

}  // namespace kit

void GroupKitTest::SetUp()
{
    // No profile directory here, so only the flags and the widget layers.
    AppFlags::reset();
    test::resetWidgetLayers();
    GroupItemRow::announcer = {};
    root = new KitRootScreen;
    navigator = harness.open(root, QStringLiteral("root"), {420, 760});
}

void GroupKitTest::TearDown()
{
    harness.close();
    GroupItemRow::announcer = {};
    AppFlags::reset();
}

namespace {
QCoro::Task<void> keepResult(QCoro::Task<std::optional<QVariant>> task,
                             std::shared_ptr<std::optional<QVariant>> into, bool* done)
{
    *into = co_await std::move(task);
    *done = true;
}
}  // namespace

GroupScreen* GroupKitTest::openPage(GroupScreen::Provider provider, GroupScreen::DoneCheck onDone,
                                    const QString& title)
{
    pageResult_ = std::make_shared<std::optional<QVariant>>();
    pageDone_ = false;
    keepResult(GroupScreen::open(root->context(), QStringLiteral("test"), title, std::move(provider),
                                 std::move(onDone)),
               pageResult_, &pageDone_);
    settle();
    page = qobject_cast<GroupScreen*>(navigator->currentPage());
    return page;
}

QList<GroupItemRow*> GroupKitTest::rows() const
{
    QList<GroupItemRow*> all;
    if (!page)
        return all;
    for (GroupCard* card : page->pageView()->cards())
        all.append(card->rows());
    return all;
}

GroupItemRow* GroupKitTest::row(const QString& label) const
{
    for (GroupItemRow* r : rows())
        if (auto* l = r->findChild<GroupItemLabel*>(QStringLiteral("label")); l && l->fullText() == label)
            return r;
    return nullptr;
}

void GroupKitTest::clickRow(const QString& label) const
{
    auto* r = row(label);
    ASSERT_NE(r, nullptr) << label.toStdString();
    test::click(r, QPoint(10, r->height() / 2));
}
