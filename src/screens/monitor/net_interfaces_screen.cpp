/*
 * Lists the machine's network interfaces as numbered rows with the name above the address. A draw
 * sets the title and starts load(), which awaits the probe, turns its answer into rows with
 * rowsOf() and puts them in the model the list shows. The delegate then paints straight from that
 * model, without a copy of its own. Draws can overlap while probes are still running, so
 * generation_ decides whose answer counts.
 */
#include "screens/monitor/net_interfaces_screen.h"

#include <QPainter>
#include <QVBoxLayout>

#include "i18n/translations.h"
#include "settings_kit/option_list_look.h"
#include "stores/setting_manager.h"
#include "ui/page_body.h"
#include "ui/page_header.h"

namespace {

// The cast is unchecked: the delegate may only be given indexes whose model is a KeyedRowModel of
// NetInterfaceRow.
const NetInterfaceRow& interfaceRowAt(const QModelIndex& index)
{
    return static_cast<const KeyedRowModel<NetInterfaceRow>*>(index.model())->row(index.row());
}

}  // namespace

void NetInterfaceRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    const NetInterfaceRow& row = interfaceRowAt(index);
    const QRect rect = option.rect;
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(QPalette::Text));
    const QString number = QString::number(row.number);
    // The column is at least as wide as two zeros, so names line up under each other for short
    // numbers; a wider number widens the column of its own row only.
    const int numberWidth =
        std::max(textWidth(option.font, QStringLiteral("00")), textWidth(option.font, number));
    painter->drawText(visual(option, QRect(rect.left() + 16, rect.top(), numberWidth, rect.height())),
                      startAligned(option) | Qt::AlignVCenter, number);
    const int x = rect.left() + 16 + numberWidth + 12;
    // In a rect 50 high with top 0, the name takes y 5 to 24 and the address, starting at
    // name.bottom(), y 24 to 43.
    const QRect name(x, rect.top() + 5, rect.right() - 16 - x, rect.height() / 2 - 5);
    const QRect address(x, name.bottom(), name.width(), rect.height() / 2 - 5);
    const QFontMetrics metrics(option.font);
    painter->drawText(visual(option, name), startAligned(option),
                      metrics.elidedText(row.name, Qt::ElideRight, name.width()));
    QColor muted = option.palette.color(QPalette::Text);
    muted.setAlphaF(0.7);
    painter->setPen(muted);
    painter->drawText(visual(option, address), startAligned(option),
                      metrics.elidedText(row.address, Qt::ElideRight, address.width()));
    // Restored before the separator is painted, so the muted pen and the font do not leak into it.
    painter->restore();
    OptionListLook::paintRowSeparator(painter, option.palette, index, rect);
}

NetInterfacesScreen::NetInterfacesScreen()
    : rows_([](const NetInterfaceRow& row) { return row.key; },
            [](const NetInterfaceRow& row) { return row.name + QLatin1Char(' ') + row.address; })
{
    setObjectName(QStringLiteral("NetInterfacesScreen"));
}

QList<NetInterfaceRow> NetInterfacesScreen::rowsOf(const QList<NetInterfacesInfo>& interfaces)
{
    QList<NetInterfaceRow> rows;
    rows.reserve(interfaces.size());
    int number = 0;
    for (const NetInterfacesInfo& info : interfaces) {
        ++number;
        rows.append({QStringLiteral("%1:%2:%3").arg(number).arg(info.name, info.address), number, info.name,
                     info.address});
    }
    return rows;
}

void NetInterfacesScreen::setupUi()
{
    header_ = new PageHeader(this);
    QVBoxLayout* layout = PageBody::stack(this, header_);
    list_ = new RowListView(this);
    list_->setObjectName(QStringLiteral("interfaceList"));
    OptionListLook::setUp(list_);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setRowDelegate(new NetInterfaceRowDelegate);
    list_->setModel(&rows_);
    layout->addWidget(list_, 1);
}

void NetInterfacesScreen::render()
{
    header_->setTitle(context().texts()->meta.netInterfaces());
    load();
}

QCoro::Task<> NetInterfacesScreen::load()
{
    QPointer<NetInterfacesScreen> self(this);
    // Two quick draws get generations 1 and 2; if the first probe answers last, 1 no longer
    // matches and its rows are dropped. The QPointer is tested before that, because generation_
    // may not be read once the screen is gone.
    const quint64 generation = ++generation_;
    const bool dev = SettingManager::getConfig().dev.devMode;
    auto probe = dev ? NetworkUtils::getInterfaces(std::nullopt, false) : NetworkUtils::getInterfaces();
    const QList<NetInterfacesInfo> found = co_await std::move(probe);
    // Only the newest probe is shown.
    if (!self || generation != generation_)
        co_return;
    rows_.setRows(rowsOf(found));
}
