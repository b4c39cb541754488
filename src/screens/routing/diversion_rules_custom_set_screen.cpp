/*
 * Shows a set of custom rules as switches and imports the set when the user confirms. The rules
 * come from the caller or, failing that, from the preset of the region, loaded after the page
 * opens; until then loaded_ is false, no cards are drawn and confirming does nothing. The switches
 * write straight into the shared rules object, which is what onTapDone() hands to the import. The
 * page's forward action and the done icon both end there.
 */
#include "screens/routing/diversion_rules_custom_set_screen.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "settings_kit/group_item_creator.h"
#include "stores/diversion_custom_rules.h"
#include "ui/glyph_button.h"
#include "ui/render_utils.h"

// rules_ reads from args_, not from the moved-from parameter, which relies on args_ being declared
// before rules_ in the class.
DiversionRulesCustomSetScreen::DiversionRulesCustomSetScreen(DiversionRulesCustomSetArgs args)
    : args_(std::move(args)), rules_(args_.rules)
{
    setObjectName(QStringLiteral("DiversionRulesCustomSetScreen"));
    loaded_ = rules_ != nullptr;
}

void DiversionRulesCustomSetScreen::setupUi()
{
    QVBoxLayout* body = setupFrame(args_.showBack, true, args_.canPop);
    if (args_.nextText.isEmpty()) {
        // The done icon stands where the forward label would.
        forwardButton()->hide();
        if (auto* header = findChild<QWidget*>(QStringLiteral("firstRunHeader"))) {
            done_ = new GlyphButton(Icon::done, 26, header);
            done_->setObjectName(QStringLiteral("doneButton"));
            done_->setFixedSize(50, 30);
            auto* row = static_cast<QHBoxLayout*>(header->layout());
            // Inserted at the index of the hidden forward button, the icon takes its place and
            // moves the button one further. The cast requires the header's layout to be a
            // horizontal box.
            row->insertWidget(row->indexOf(forwardButton()), done_);
            connect(done_, &QToolButton::clicked, this, [this] { onTapDone(); });
        }
    }
    tip_ = new QLabel(this);
    tip_->setObjectName(QStringLiteral("presetTip"));
    tip_->setWordWrap(true);
    tip_->setContentsMargins(16, 0, 16, 8);
    RenderUtils::setColorRole(tip_, ColorRole::muted);
    body->addWidget(tip_);
    groups_ = addOptionCards(body, QStringLiteral("customRules"));
}

void DiversionRulesCustomSetScreen::initState()
{
    if (!rules_)
        load(QPointer<DiversionRulesCustomSetScreen>(this), args_.region);
}

QCoro::Task<> DiversionRulesCustomSetScreen::load(QPointer<DiversionRulesCustomSetScreen> self,
                                                  QString region)
{
    auto preset = DiversionCustomRulesPreset::getPreset(region);
    std::optional<DiversionCustomRules> rules = co_await std::move(preset);
    if (!self || !self->mounted())
        co_return;
    self->setState([&] {
        // Without a preset for the region an empty set is used, so the page still counts as loaded
        // and can be confirmed.
        self->rules_ = std::make_shared<DiversionCustomRules>(rules.value_or(DiversionCustomRules()));
        self->loaded_ = true;
    });
}

// The outbound is taken by reference because an unknown one is emptied in the caller's rule.
// "direct" for a rule Ads gives "Ads  ->  " and the translated label; an unknown value gives the
// same text with nothing after the arrow.
QString DiversionRulesCustomSetScreen::rowText(QString& outbound, const QString& name)
{
    const auto texts = LocaleSettings::instance().translations();
    QString label;
    if (outbound == QLatin1String("direct"))
        label = texts->outboundRuleMode.direct();
    else if (outbound == QLatin1String("block"))
        label = texts->outboundRuleMode.block();
    else if (outbound == QLatin1String("urltest"))
        label = texts->outboundRuleMode.urltest();
    else if (outbound == QLatin1String("currentSelected"))
        label = texts->outboundRuleMode.currentSelected();
    else
        outbound.clear();
    // The arrow points the way the line reads.
    const bool rightToLeft = QGuiApplication::layoutDirection() == Qt::RightToLeft;
    return name + (rightToLeft ? QStringLiteral("  <-  ") : QStringLiteral("  ->  ")) + label;
}

void DiversionRulesCustomSetScreen::render()
{
    const auto texts = context().texts();
    renderFrame(args_.title.isEmpty() ? texts->diversionCustomGroupPreset() : args_.title, args_.nextText);
    RenderUtils::setText(tip_, texts->diversionCustomGroupPresetTips());
    if (!loaded_ || !rules_) {
        groups_->setGroups({});
        return;
    }
    GroupItem card;
    for (qsizetype i = 0; i < rules_->rules.size(); ++i) {
        // Not const: rowText() may clear the outbound in the rule itself, and the import later
        // sees that change.
        DiversionCustomRule& rule = rules_->rules[i];
        const QString text = rowText(rule.outbound, rule.name);
        std::shared_ptr<DiversionCustomRules> rules = rules_;
        // The callback holds the shared set and an index instead of a reference to the rule, so
        // the set outlives the row's use of it; the index is checked again when the switch is
        // turned.
        card.options.append(
            GroupItemShapes::toggle(text, rule.switch_, GroupCallbacks::now<bool>([this, rules, i](bool on) {
                                        if (i < rules->rules.size())
                                            rules->rules[i].switch_ = on;
                                        setState();
                                    })));
    }
    groups_->setGroups({card});
}

void DiversionRulesCustomSetScreen::onForward()
{
    onTapDone();
}

QCoro::Task<> DiversionRulesCustomSetScreen::onTapDone()
{
    // The flag stops a second tap from importing twice while the first import is waiting. loaded_
    // also guarantees that rules_ is not null below.
    if (importing_ || !loaded_)
        co_return;
    importing_ = true;
    QPointer<DiversionRulesCustomSetScreen> self(this);
    auto import = DiversionCustomRules::importRules(*rules_);
    co_await std::move(import);
    if (!self || !self->mounted())
        co_return;
    importing_ = false;
    // Closed after the import has ended, so whoever opened the page returns to the finished
    // result.
    closePage();
}

bool DiversionRulesCustomSetScreen::eventFilter(QObject* watched, QEvent* event)
{
    // Only the forward label takes the right arrow; the done icon leaves the key to the page.
    if (args_.nextText.isEmpty())
        return false;
    return FirstRunPage::eventFilter(watched, event);
}
