/*
 * Edits the automatic-selection groups held in the custom profile, working directly on the list
 * that ServerManager owns. The screen keeps only a sorted copy of the remarks for display; a
 * tapped row is turned into its remark, and the group is then looked up by that name. After adding
 * or deleting, the change is saved, buildData() refreshes the copy and setState() asks for a
 * redraw. The two coroutines wait for a dialog or another screen, so they check that this screen
 * still exists before they go on.
 */
#include "screens/routing/url_test_group_custom_screen.h"

#include <QSet>
#include <QVBoxLayout>

#include "i18n/translations.h"
#include "screens/home/home_routes.h"
#include "screens/routing/routing_name_list.h"
#include "stores/server_manager.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"

namespace {

// The reference leads into the live configuration, so what is written through it changes the
// profile in memory at once. The custom group must exist when this is called.
QList<ProxyUrltest>& customUrltests()
{
    return ServerManager::getCustomGroup()->urltests;
}

// Gives the first group with this remark, or null. The pointer leads into the list itself, so it
// must not be kept across an append, a removal or a co_await.
ProxyUrltest* urltestNamed(const QString& remark)
{
    for (ProxyUrltest& group : customUrltests())
        if (group.remark == remark)
            return &group;
    return nullptr;
}

}  // namespace

// A row's key in the model is the remark itself.
UrlTestGroupCustomScreen::UrlTestGroupCustomScreen() : model_([](const QString& remark) { return remark; })
{
    setObjectName(QStringLiteral("UrlTestGroupCustomScreen"));
}

bool UrlTestGroupCustomScreen::differsAsSet(const QStringList& a, const QStringList& b)
{
    // For example, {x, y} against {y, z} gives a union of 3 against lengths of 2, so they differ;
    // {x, y} against {y, x} gives 2 and 2, so they do not.
    QSet<QString> all(a.cbegin(), a.cend());
    all.unite(QSet<QString>(b.cbegin(), b.cend()));
    return all.size() != a.size() || all.size() != b.size();
}

void UrlTestGroupCustomScreen::setupUi()
{
    header_ = new PageHeader(this);
    auto* add = new GlyphButton(Icon::add, 24);
    add->setObjectName(QStringLiteral("addButton"));
    add->setFixedSize(50, 30);
    connect(add, &QToolButton::clicked, this, [this] { onTapAdd(); });
    header_->setAction(add);
    QVBoxLayout* layout = PageBody::stack(this, header_);
    list_ = new RoutingNameListView(this);
    list_->setObjectName(QStringLiteral("urltestGroupList"));
    list_->setModel(&model_);
    connect(list_, &RoutingNameListView::rowTapped, this, [this](int row) {
        if (row < remarks_.size())
            onTapItem(remarks_.at(row));
    });
    connect(list_, &RoutingNameListView::removeTapped, this, [this](int row) {
        if (row < remarks_.size())
            onTapDel(remarks_.at(row));
    });
    layout->addWidget(list_, 1);
}

void UrlTestGroupCustomScreen::initState()
{
    buildData();
}

void UrlTestGroupCustomScreen::render()
{
    header_->setTitle(context().texts()->meta.urlTestCustomGroup());
}

void UrlTestGroupCustomScreen::buildData()
{
    remarks_.clear();
    for (const ProxyUrltest& group : customUrltests())
        remarks_.append(group.remark);
    // Code unit order: upper case before lower case.
    std::sort(remarks_.begin(), remarks_.end());
    model_.setRows(remarks_);
}

QCoro::Task<> UrlTestGroupCustomScreen::onTapAdd()
{
    // The screen can be closed while the dialog is open, and this pointer turns null when it is
    // destroyed.
    QPointer<UrlTestGroupCustomScreen> self(this);
    const auto texts = context().texts();
    TextInputOptions options;
    // The taken names are gathered again on each check, so the test is against the list as it is
    // then. A refusal is shown only while the screen is there, but the text is refused either way.
    options.validator = [self](const QString& text) {
        QStringList taken;
        for (const ProxyUrltest& group : customUrltests())
            taken.append(group.remark);
        const std::optional<QString> refusal = routingNameRefusal(text, taken, false);
        if (refusal && self && self->mounted())
            DialogUtils::showAlertDialog(self->context(), *refusal);
        return !refusal;
    };
    auto input = DialogUtils::showTextInputDialog(context(), texts->meta.remark(), QString(), options);
    const std::optional<QString> remark = co_await std::move(input);
    if (!self || !self->mounted() || !remark)
        co_return;
    ProxyUrltest group;
    group.remark = *remark;
    customUrltests().append(group);
    // A group without members makes no outbound: nothing to rebuild yet.
    ServerManager::saveServerConfig();
    buildData();
    setState();
}

void UrlTestGroupCustomScreen::onTapDel(const QString& remark)
{
    // Only the first match is removed, and the loop ends there because the later indexes have
    // shifted. The remark may refer to an element of remarks_, which buildData() clears, so it
    // must not be read after that call.
    QList<ProxyUrltest>& groups = customUrltests();
    for (qsizetype i = 0; i < groups.size(); ++i) {
        if (groups[i].remark == remark) {
            groups.removeAt(i);
            break;
        }
    }
    ServerManager::setDirty(true);
    ServerManager::saveServerConfig();
    buildData();
    setState();
}

// The remark is taken by value: the coroutine needs it again after the selection closes, when a
// reference into remarks_ could have gone.
QCoro::Task<> UrlTestGroupCustomScreen::onTapItem(QString remark)
{
    QPointer<UrlTestGroupCustomScreen> self(this);
    const ProxyUrltest* group = urltestNamed(remark);
    if (!group || !navigator())
        co_return;
    // Preselects the servers whose tags the group lists, looking only in enabled profiles.
    auto multi = std::make_shared<ServerSelectScreenMultiSelectedOption>();
    for (const ServerConfigGroupItemPtr& profile : ServerManager::getConfig().items) {
        if (!profile->enable)
            continue;
        for (const ProxyConfigPtr& server : std::as_const(profile->servers))
            if (group->tags.contains(server->tag()))
                multi->selected.append(server);
    }
    // The last read through group before the wait; the arguments hold their own copies from here
    // on.
    multi->keywords = group->regexs;
    ServerSelectScreenArgs args;
    args.currentIsUrltest = false;
    args.multiSelectedOption = multi;
    auto pushed = navigator()->push(HomeRoutes::serverSelectMultiScreen, args);
    const std::optional<ServerSelectMultiResult> result = co_await std::move(pushed);
    if (!self || !self->mounted() || !result)
        co_return;
    // Looked up again: the list may have changed while the selection was open.
    ProxyUrltest* edited = urltestNamed(remark);
    if (!edited)
        co_return;
    QStringList tags;
    for (const ProxyConfigPtr& server : result->second)
        tags.append(server->tag());
    // Tags and expressions are compared apart, and a mere change of order neither replaces the
    // stored list nor marks the configuration dirty.
    if (differsAsSet(tags, edited->tags)) {
        edited->tags = tags;
        ServerManager::setDirty(true);
    }
    if (differsAsSet(result->first, edited->regexs)) {
        edited->regexs = result->first;
        ServerManager::setDirty(true);
    }
    // The flag belongs to ServerManager, not to this visit, so a change still pending from
    // elsewhere is saved here too.
    if (ServerManager::getDirty())
        ServerManager::saveServerConfig();
}
