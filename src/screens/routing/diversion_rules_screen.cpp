#include "screens/routing/diversion_rules_screen.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "core/config/singbox_config.h"
#include "core/vpn_service.h"
#include "foundation/app_flags.h"
#include "foundation/json_utils.h"
#include "i18n/translations.h"
#include "screens/home/home_routes.h"
#include "screens/routing/routing_routes.h"
#include "screens/settings/settings_routes.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/setting_fields.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

#include <nlohmann/json.hpp>

namespace {

DiversionRulesGroupPtr madeGroup(const QString& name, const QString& groupId)
{
    auto group = std::make_shared<DiversionRulesGroup>();
    group->name = name;
    group->groupid = groupId;
    return group;
}

bool isFinal(const DiversionRulesGroup& group)
{
    return group.groupid == QLatin1String("final");
}

}  // namespace

DiversionRulesScreen::DiversionRulesScreen()
{
    setObjectName(QStringLiteral("DiversionRulesScreen"));
}

QString DiversionRulesScreen::getDiversionShortName(const QString& name)
{
    if (name.startsWith(QLatin1String("http://")) || name.startsWith(QLatin1String("https://"))) {
        const QUrl url(name);
        if (url.isValid())
            if (const auto tag = ServerDiversionGroupRuleSetItem::getTagFromUrl(url))
                return *tag;
    }
    return name;
}

void DiversionRulesScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new PageHeader(this);
    auto* edit = new GlyphButton(Icon::edit, 22);
    edit->setObjectName(QStringLiteral("editButton"));
    edit->setFixedSize(50, 30);
    connect(edit, &QToolButton::clicked, this, [this] { onTapEdit(); });
    header_->setAction(edit);
    layout->addWidget(header_);
    tip_ = new QLabel(this);
    tip_->setObjectName(QStringLiteral("matchTip"));
    tip_->setWordWrap(true);
    tip_->setContentsMargins(16, 4, 16, 8);
    RenderUtils::setColorRole(tip_, ColorRole::muted);
    layout->addWidget(tip_);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 0, 12, 12);
    groups_ = new GroupPageView(content);
    groups_->setObjectName(QStringLiteral("diversionGroups"));
    column->addWidget(groups_);
    column->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
}

void DiversionRulesScreen::initState()
{
    const QString custom = context().texts()->meta.custom();
    ServerManager::getCustomGroup()->remark = custom;
    ServerManager::getDiversionCustomGroup()->remark = custom;
    TagSet tags;
    VPNService::getOutboundsWithoutUrltest(tags);
    for (const QString& tag : tags.list())
        validTags_.insert(tag);
}

void DiversionRulesScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->meta.diversionRules());
    RenderUtils::setText(tip_, texts->DiversionRulesScreen.diversionRulesMatchTips());
    groups_->setGroups(getGroupOptions());
}

void DiversionRulesScreen::dispose()
{
    SettingChange::commit(SettingEffect::nothing);
    ServerManager::saveServerConfig();
    ServerManager::saveDiversionGroupConfig();
    ServerManager::saveUse();
}

GroupItemOptions DiversionRulesScreen::ruleRow(const DiversionRulesGroupPtr& group, bool codeGroup)
{
    const SettingConfig& settings = SettingManager::getConfig();
    const DiversionRuleSelection selected = DiversionRulesSelection::getSelected(*group);
    bool invalid = false;
    QString value = selected.label;
    if (value.isEmpty()) {
        value = selected.server->tag();
        invalid = !isFinal(*group) && !validTags_.contains(value);
    }
    auto row =
        std::make_shared<GroupItemPushOptions>(codeGroup ? group->name : getDiversionShortName(group->name));
    row->text = value;
    row->textWidthPercent = 0.4;
    if (invalid)
        row->textColor = Themes::instance().themeData().danger;
    if (!isFinal(*group) && !settings.novice && !selected.dnsServers.isEmpty())
        row->tips = QStringLiteral("DNS");
    QPointer<DiversionRulesScreen> self(this);
    const ProxyConfigPtr server = selected.server;
    const QStringList dns = selected.dnsServers;
    row->onPush = GroupCallbacks::now([self, group, server, dns, codeGroup, invalid] {
        if (self)
            self->onTapItem(group, server, dns, codeGroup, invalid);
    });
    if (!isFinal(*group))
        row->onLongPress = GroupCallbacks::now([self, group] {
            if (self)
                self->onTapItemName(group);
        });
    GroupItemOptions options;
    options.pushOptions = row;
    return options;
}

void DiversionRulesScreen::addCodeGroup(QList<GroupItem>& out, const QString& title, const QString& groupId,
                                        const QStringList& codes, const QString& regionRow)
{
    GroupItem card{.name = title};
    for (const QString& code : codes) {
        const DiversionRulesGroupPtr group = madeGroup(code, groupId);
        if (DiversionRulesSelection::getSelected(*group).label.isEmpty())
            continue;
        card.options.append(ruleRow(group, true));
    }
    if (!regionRow.isEmpty())
        card.options.append(GroupItemShapes::text(regionRow, context().texts()->outboundRuleMode.direct()));
    out.append(card);
}

QList<GroupItem> DiversionRulesScreen::getGroupOptions()
{
    const auto texts = context().texts();
    SettingConfig& settings = SettingManager::getConfig();
    QList<GroupItem> out;
    out.append(GroupItem{
        .options = {GroupItemShapes::toggle(
            texts->SettingsScreen.hideUnusedDiversionGroup(), settings.ui_screen.hide_unused_diversion_group,
            GroupCallbacks::now<bool>([this](bool on) {
                SettingManager::getConfig().ui_screen.hide_unused_diversion_group = on;
                setState();
            }))}});
    GroupItem switches;
    auto privateDirect =
        GroupItemShapes::toggle(texts->SettingsScreen.privateDirect(), settings.private_direct,
                                GroupCallbacks::now<bool>([this](bool on) {
                                    SettingChange::stage(SettingFields::privateDirect, on);
                                    setState();
                                }));
    privateDirect.switchOptions->tips = texts->meta.rule() + QStringLiteral("/") + texts->meta.global();
    switches.options.append(privateDirect);
    switches.options.append(GroupItemShapes::toggle(
        texts->SettingsScreen.disableISPDiversionGroup(), settings.rule_sets.disable_isp_diversion_group,
        GroupCallbacks::now<bool>([this](bool on) {
            SettingChange::stage(SettingFields::disableIspDiversionGroup, on);
            setState();
        })));
    out.append(switches);

    for (const ServerDiversionGroupItemPtr& item : ServerManager::getDiversionGroupConfig().items) {
        const ServerConfigGroupItemPtr profile = ServerManager::getByGroupId(item->groupid);
        if (!profile || !profile->enable)
            continue;
        if (item->groupid != QLatin1String(DiversionGroupConfig::kCustomGroupId) &&
            settings.rule_sets.disable_isp_diversion_group)
            continue;
        GroupItem card;
        const QString name =
            profile->remark == texts->meta.custom() ? texts->meta.diversionCustomGroup() : profile->remark;
        card.options.append(GroupItemShapes::toggle(name, profile->enableDiversionRules,
                                                    GroupCallbacks::now<bool>([this, profile](bool on) {
                                                        profile->enableDiversionRules = on;
                                                        SettingChange::flag(SettingEffect::rebuildCore);
                                                        setState();
                                                    })));
        if (profile->enableDiversionRules) {
            for (const DiversionRulesGroupPtr& group : item->groups) {
                const DiversionRuleSelection selected = DiversionRulesSelection::getSelected(*group);
                if (selected.server->groupid().isEmpty() && settings.ui_screen.hide_unused_diversion_group)
                    continue;
                card.options.append(ruleRow(group, false));
            }
        }
        out.append(card);
    }

    const QString region = settings.region_code.toLower();
    const ServerUse& use = ServerManager::getUse();
    if (settings.rule_sets.enable_geosite)
        addCodeGroup(out, texts->meta.rulesetGeoSite(), QStringLiteral("geosite"), use.geosite,
                     !region.isEmpty() && settings.rule_sets.auto_append_region_geosite &&
                             SettingConfigItemRuleSets::hasGeoSiteData(region)
                         ? region
                         : QString());
    if (settings.rule_sets.enable_geoip)
        addCodeGroup(out, QStringLiteral("GeoIP"), QStringLiteral("geoip"), use.geoip,
                     !region.isEmpty() && settings.rule_sets.auto_append_region_geoip ? region : QString());
    if (settings.rule_sets.enable_acl)
        addCodeGroup(out, QStringLiteral("ACL"), QStringLiteral("acl"), use.acl, QString());
    out.append(
        GroupItem{.name = texts->routeFinal(),
                  .options = {ruleRow(madeGroup(texts->routeFinal(), QStringLiteral("final")), false)}});
    return out;
}

QCoro::Task<> DiversionRulesScreen::onTapItem(DiversionRulesGroupPtr group, ProxyConfigPtr server,
                                              QStringList dnsServers, bool deleteIfSelectNone, bool invalid)
{
    QPointer<DiversionRulesScreen> self(this);
    const auto texts = context().texts();
    const bool sheet = !SettingManager::getConfig().novice && !server->groupid().isEmpty() &&
                       server->groupid() != QLatin1String("block") && !isFinal(*group);
    if (!sheet) {
        auto selecting = showItemRuleSelect(group, server, deleteIfSelectNone, invalid);
        co_await std::move(selecting);
        co_return;
    }
    QPushButton* rule = new QPushButton(texts->meta.rule());
    rule->setObjectName(QStringLiteral("ruleEntry"));
    rule->setFlat(true);
    QPushButton* dns = new QPushButton(texts->meta.dns());
    dns->setObjectName(QStringLiteral("dnsEntry"));
    dns->setFlat(true);
    for (auto [button, number] : {std::pair{rule, 1}, std::pair{dns, 2}})
        connect(button, &QPushButton::clicked, button, [button = button, number = number] {
            if (auto* nav = Navigator::navigatorOf(button))
                nav->close(button, QVariant(number));
        });
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(20, 10, 20, 10);
    layout->addWidget(rule);
    layout->addWidget(dns);
    layout->addStretch(1);
    auto showing = DialogUtils::showSheet(context(), body);
    const std::optional<QVariant> picked = co_await std::move(showing);
    if (!self || !self->mounted() || !picked)
        co_return;
    if (picked->toInt() == 1) {
        auto selecting = self->showItemRuleSelect(group, server, deleteIfSelectNone, invalid);
        co_await std::move(selecting);
    } else {
        auto choosing = self->showDnsSelect(group, dnsServers);
        co_await std::move(choosing);
    }
}

QCoro::Task<> DiversionRulesScreen::showDnsSelect(DiversionRulesGroupPtr group, QStringList dnsServers)
{
    QPointer<DiversionRulesScreen> self(this);
    if (!navigator())
        co_return;
    auto working = std::make_shared<QSet<QString>>(dnsServers.cbegin(), dnsServers.cend());
    auto changed = std::make_shared<bool>(false);
    DnsSettingsArgs args;
    args.title = getDiversionShortName(group->name);
    args.selectedUrls = *working;
    args.maxCount = 1;
    args.onChanged = [working, changed](const QString& url, bool selected) {
        *changed = true;
        if (selected)
            working->insert(url);
        else
            working->remove(url);
    };
    auto pushed = navigator()->push(RoutingRoutes::dnsSettingsScreen, args);
    co_await std::move(pushed);
    if (!self || !self->mounted() || !*changed)
        co_return;
    DiversionRulesSelection::setDnsSelected(*group, QStringList(working->cbegin(), working->cend()));
    setState();
}

QCoro::Task<> DiversionRulesScreen::showItemRuleSelect(DiversionRulesGroupPtr group, ProxyConfigPtr server,
                                                       bool deleteIfSelectNone, bool invalid)
{
    QPointer<DiversionRulesScreen> self(this);
    if (!navigator())
        co_return;
    ServerSelectScreenArgs args;
    args.title = getDiversionShortName(group->name);
    args.currentIsUrltest = false;
    ServerSelectScreenSingleSelectedOption& option = args.singleSelectedOption;
    option.selectedServer = server;
    option.selectedInvalid = invalid;
    option.showNone = !isFinal(*group);
    option.showCurrentSelected = true;
    option.showUrltest = true;
    option.showDirect = true;
    option.showBlock = true;
    option.showCustomGroup = true;
    option.showGroupTraffic = false;
    option.showUpdateProfile = false;
    option.showMyFav = false;
    option.showRecommend = false;
    option.showRecent = false;
    auto pushed = navigator()->push(HomeRoutes::serverSelectScreen, args);
    const std::optional<ProxyConfigPtr> picked = co_await std::move(pushed);
    if (!self || !self->mounted() || !picked || !*picked || (server && (*picked)->isSame(*server)))
        co_return;
    DiversionRulesSelection::setRuleSelected(*group, **picked, deleteIfSelectNone);
    setState();
}

void DiversionRulesScreen::onTapItemName(const DiversionRulesGroupPtr& group)
{
    if (!navigator())
        return;
    const FileViewScreenArgs args{group->name, JsonUtils::dumpText(group->toJson(true))};
    navigator()->push(SettingsRoutes::fileViewScreen, args);
}

QCoro::Task<> DiversionRulesScreen::onTapEdit()
{
    QPointer<DiversionRulesScreen> self(this);
    if (!navigator())
        co_return;
    auto pushed = navigator()->push(RoutingRoutes::diversionGroupCustomScreen, DiversionGroupCustomArgs{});
    co_await std::move(pushed);
    if (self && self->mounted())
        setState();
}
