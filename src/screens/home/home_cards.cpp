#include "screens/home/home_cards.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "i18n/translations.h"
#include "screens/home/home_widgets.h"
#include "stores/setting_manager.h"
#include "ui/common_card.h"
#include "ui/elided_label.h"
#include "ui/icon_set.h"
#include "ui/page_context.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

namespace {

// The figures of the information cards: the body text a little larger and lighter, at the start of the
// line on either page direction (figures are left-to-right text and would stay at the left).
void styleCardLine(QLabel* label)
{
    RenderUtils::alignToLayout(label, Qt::AlignLeft | Qt::AlignVCenter);
    // Flag symbols come from the emoji family when the body font has none.
    QFont font = TextStyleExtension::adjustSize(label->font(), 1);
    font.setFamilies({font.family(), QStringLiteral("Emoji")});
    label->setFont(font);
    RenderUtils::setColorRole(label, ColorRole::muted);
}

// The content of a live card: the lines sit at the bottom, at the start of the line, under the header.
QWidget* cardLines(const QList<QLabel*>& lines)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    const int inset = baseInfoEdgeInsets();
    layout->setContentsMargins(inset, 0, inset, inset);
    layout->setSpacing(2);
    layout->addStretch(1);
    for (QLabel* line : lines) {
        line->setParent(box);
        layout->addWidget(line);
    }
    return box;
}

// A line that shows a notifier's text and follows every change of it.
template <typename Label>
Label* followingLine(TextNotifier* notifier, const QString& name)
{
    auto* label = new Label;
    label->setObjectName(name);
    styleCardLine(label);
    if (!notifier)
        return label;
    const auto show = [label](const QString& text) {
        if constexpr (std::is_same_v<Label, ElidedLabel>)
            label->setFullText(text);
        else
            RenderUtils::setText(label, text);
    };
    show(notifier->value());
    QObject::connect(notifier, &TextNotifier::changed, label, show);
    return label;
}

}  // namespace

QString HomeCards::idOf(const QWidget* card)
{
    return card ? card->property(kIdProperty).toString() : QString();
}

QWidget* HomeCards::cardAt(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (!idOf(w).isEmpty())
            return w;
    return nullptr;
}

QIcon HomeCards::widgetIcon(const QString& id, int size, const QColor& color)
{
    const std::optional<Icon> glyph = HomeWidgets::getWidgetIconById(id);
    return glyph ? IconSet::icon(*glyph, size, color) : QIcon();
}

QToolButton* HomeCards::sheetRow(const QString& name, const QString& text, const QIcon& icon)
{
    auto* row = new QToolButton;
    row->setObjectName(name);
    row->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    row->setAutoRaise(true);
    row->setIconSize({kSheetIconSize, kSheetIconSize});
    row->setIcon(icon);
    row->setText(text);
    row->setMinimumHeight(44);
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return row;
}

CommonCard* HomeCards::shell(const QString& id, QWidget* content, double height, std::function<void()> onTap,
                             std::function<void()> onLongPress, bool withHeader, QWidget* parent)
{
    CommonCard::Options options;
    options.onPressed = std::move(onTap);
    options.onLongPress = std::move(onLongPress);
    options.backgroundAlpha = SettingManager::getConfig().ui_screen.getWidgetAlpha();
    if (withHeader) {
        const PageContext ctx = PageContext::of(parent);
        // Only the system-proxy card explains itself: the ports its proxy setting names.
        QString tips;
        if (id == QLatin1String("system_proxy")) {
            const QString port = QString::number(SettingManager::getConfig().proxy.mixed_port);
            tips = ctx.texts()->HomeScreen.systemProxyTips({port, port});
        }
        options.info = Info{HomeWidgets::getWidgetNameById(id, *ctx.texts()),
                            widgetIcon(id, InfoHeader::kIconSize, ctx.theme().onSurfaceVariant), tips};
    }
    // A card without content keeps its header at the top.
    auto* card = new CommonCard(content ? content : new QWidget, std::move(options), parent);
    card->setObjectName(QStringLiteral("homeCard_") + id);
    card->setProperty(kIdProperty, id);
    card->setAccessibleName(HomeWidgets::getWidgetNameById(id, *PageContext::of(parent).texts()));
    card->setFixedHeight(int(height + 0.5));
    return card;
}

CommonCard* HomeCards::textCard0(const QString& id, const HomeWidgetCard0Options& options, QWidget* parent)
{
    // The shortcuts keep their height whatever the text size: they hold only the header.
    return shell(id, nullptr, getWidgetHeight(0), options.onTap, {}, true, parent);
}

CommonCard* HomeCards::textCard1(const QString& id, const HomeWidgetCard1Options& options, QWidget* parent)
{
    auto* line = followingLine<ElidedLabel>(options.valueNotifier, QStringLiteral("cardValue"));
    return shell(id, cardLines({line}), getWidgetHeight(1), options.onTap, options.onLongPress, true, parent);
}

CommonCard* HomeCards::textCard2Line(const QString& id, const HomeWidgetCard2Options& options,
                                     QWidget* parent)
{
    auto* first = followingLine<QLabel>(options.valueNotifier, QStringLiteral("cardValue"));
    auto* second = followingLine<QLabel>(options.valueNotifier2, QStringLiteral("cardValue2"));
    return shell(id, cardLines({first, second}), getWidgetHeight(2), options.onTap, {}, true, parent);
}
