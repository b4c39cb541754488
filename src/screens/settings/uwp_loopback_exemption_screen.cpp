/*
 * Lists the UWP apps found on the system with a check box each, and applies the ticked set as
 * loopback exemptions. Two reads start together: one fills mappings_, the other fills exempted_
 * and selected_. Ticks change only selected_, and render rebuilds the rows from mappings_ and
 * selected_. Done sends the difference between exempted_ and selected_, then reads the exemptions
 * again. The coroutines hold the page by QPointer and check it after a wait before touching it,
 * because the page can close meanwhile.
 */
#include "screens/settings/uwp_loopback_exemption_screen.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/log.h"
#include "i18n/translations.h"
#include "settings_kit/option_list_look.h"
#include "ui/check_mark.h"
#include "ui/circular_progress_indicator.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"
#include "ui/page_body.h"
#include "ui/page_header.h"

namespace {

constexpr int kUwpRowHeight = 66;
constexpr int kUwpNumberWidth = 30;
constexpr int kUwpCheckWidth = 40;
constexpr int kUwpInset = 10;
constexpr int kUwpCheckPart = 1;

// Painting and tap handling share this rectangle, so the box answers where it is drawn.
// QRect::right() is the last pixel inside, hence the + 1: a row 400 wide from 0 has right 399, and
// the box covers 350 to 389, leaving the inset of 10.
QRect uwpCheckBox(const QRect& row)
{
    return QRect(row.right() - kUwpInset - kUwpCheckWidth + 1, row.top() + 1, kUwpCheckWidth,
                 row.height() - 2);
}

class UwpExemptionDelegate : public RowDelegate {
public:
    UwpExemptionDelegate() : RowDelegate(kUwpRowHeight) {}

    QList<int> parts(const QModelIndex&) const override { return {kUwpCheckPart}; }
    QRect partRect(const QStyleOptionViewItem& option, const QModelIndex& index, int part) const override
    {
        return part == kUwpCheckPart ? uwpCheckBox(option.rect) : RowDelegate::partRect(option, index, part);
    }
    // Only the check box answers a tap.
    bool rowTaps(const QModelIndex&) const override { return false; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The cast is unchecked, so this delegate may serve only a list whose model holds
        // UwpExemptionRow.
        const auto* model = static_cast<const KeyedRowModel<UwpExemptionRow>*>(index.model());
        const UwpExemptionRow& row = model->row(index.row());
        const QRect box = option.rect;
        const QRect check = uwpCheckBox(box);
        const QRect number(box.left() + kUwpInset, box.top(), kUwpNumberWidth, box.height());
        // In a row 400 wide from 0, the number covers 10 to 39, the text starts at 49 and the name
        // is 291 wide, ending 10 short of the check box. The name takes 10 to 35 from the top, the
        // SID 37 to 54.
        const int textLeft = number.right() + kUwpInset;
        const QRect name(textLeft, box.top() + 10, check.left() - textLeft - kUwpInset, 26);
        const QRect sid(textLeft, name.bottom() + 2, name.width(), 18);

        painter->save();
        QFont big = option.font;
        big.setPointSize(14);
        QFont small = option.font;
        small.setPointSize(8);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->setFont(big);
        painter->drawText(visual(option, number), startAligned(option) | Qt::AlignVCenter,
                          QString::number(row.number));
        painter->drawText(visual(option, name), startAligned(option) | Qt::AlignVCenter,
                          QFontMetrics(big).elidedText(row.name, Qt::ElideRight, name.width()));
        painter->setFont(small);
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        // A long SID loses its middle, so its last numbers, which tell similar ones apart, stay
        // readable.
        painter->drawText(visual(option, sid), startAligned(option) | Qt::AlignVCenter,
                          QFontMetrics(small).elidedText(row.sid, Qt::ElideMiddle, sid.width()));

        CheckMark::paint(*painter, CheckMark::centredIn(visual(option, check)), row.checked, option.palette);
        OptionListLook::paintRowSeparator(painter, option.palette, index, box);
        painter->restore();
    }
};

}  // namespace

// The SID is the row's key, as it is in selected_. The view does not own the model, which lives as
// a member of the list.
UwpExemptionList::UwpExemptionList(QWidget* parent)
    : RowListView(parent), model_([](const UwpExemptionRow& r) { return r.sid; })
{
    setObjectName(QStringLiteral("uwpList"));
    OptionListLook::setUp(this);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setRowDelegate(new UwpExemptionDelegate);
    setModel(&model_);
    // The list does not change the row itself; the screen toggles the SID and the new tick arrives
    // with the next render.
    onPartTapped(kUwpCheckPart, [this](int row) { Q_EMIT checkTapped(row); });
}

QPoint UwpExemptionList::checkPoint(int row) const
{
    return pointOf(row, kUwpCheckPart);
}

UWPLoopbackExemptionWindowsScreen::UWPLoopbackExemptionWindowsScreen()
{
    setObjectName(QStringLiteral("UWPLoopbackExemptionWindowsScreen"));
}

// Compares by character code, so capitals come first: "Zoo" stands before "app".
bool UWPLoopbackExemptionWindowsScreen::sort(const UWPMapping& a, const UWPMapping& b)
{
    return a.name < b.name;
}

// Needs at least one number group after S-1: "S-1-15-2" passes, "S-1" and "S-1-" do not.
bool UWPLoopbackExemptionWindowsScreen::isSid(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^S-1(-[0-9]+)+$"));
    return pattern.match(text).hasMatch();
}

void UWPLoopbackExemptionWindowsScreen::setupUi()
{
    header_ = new PageHeader(this);
    auto* actions = new QWidget;
    QHBoxLayout* row = PageBody::actionRow(actions, 4);
    selectAll_ = new QCheckBox(actions);
    selectAll_->setObjectName(QStringLiteral("selectAll"));
    // clicked fires for the user's tap but not for setChecked. With toggled, the setChecked in
    // render would call selectAll and overwrite single ticks.
    connect(selectAll_, &QCheckBox::clicked, this, [this](bool on) { selectAll(on); });
    done_ = new GlyphButton(Icon::done, 26);
    done_->setObjectName(QStringLiteral("doneButton"));
    done_->setFixedSize(40, 30);
    connect(done_, &QToolButton::clicked, this, [this] { onTapDone(this); });
    row->addWidget(selectAll_);
    row->addWidget(done_);
    header_->setAction(actions);
    QVBoxLayout* layout = PageBody::stack(this, header_);

    // The order of the pages matters: render picks 0 for the spinner and 1 for the list.
    stack_ = new QStackedWidget(this);
    auto* waiting = new QWidget;
    auto* centre = new QVBoxLayout(waiting);
    progress_ = new CircularProgressIndicator(waiting);
    progress_->setFixedSize(26, 26);
    centre->addWidget(progress_, 0, Qt::AlignCenter);
    stack_->addWidget(waiting);
    list_ = new UwpExemptionList(this);
    connect(list_, &UwpExemptionList::checkTapped, this, [this](int r) { toggle(r); });
    stack_->addWidget(list_);
    layout->addWidget(stack_, 1);
}

// Neither read waits for the other, and either may end first: render matches them by SID, so ticks
// show once both are in.
void UWPLoopbackExemptionWindowsScreen::initState()
{
    getUWPMappings(this);
    getUWPNetIsolation(this);
}

void UWPLoopbackExemptionWindowsScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->meta.uwpExemption());
    done_->setToolTip(texts->meta.save());
    selectAll_->setChecked(selectAllValue_.value_or(false));
    stack_->setCurrentIndex(loading_ ? 0 : 1);
    QList<UwpExemptionRow> rows;
    rows.reserve(mappings_.size());
    for (int i = 0; i < mappings_.size(); ++i)
        rows.append({i + 1, mappings_[i].name, mappings_[i].sid, selected_.contains(mappings_[i].sid)});
    // A redraw that changes no row leaves the model alone.
    if (rows != list_->rows().allRows())
        list_->rows().setRows(rows);
}

// The row number indexes mappings_, which has the same order as the shown rows; a number out of
// range is ignored.
void UWPLoopbackExemptionWindowsScreen::toggle(int row)
{
    if (row < 0 || row >= mappings_.size())
        return;
    const QString sid = mappings_[row].sid;
    setState([&] {
        // removeOne returns false when the SID was not selected, and then it is added.
        if (!selected_.removeOne(sid))
            selected_.append(sid);
    });
}

void UWPLoopbackExemptionWindowsScreen::selectAll(bool on)
{
    setState([&] {
        selectAllValue_ = on;
        selected_.clear();
        if (on)
            for (const UWPMapping& mapping : mappings_)
                selected_.append(mapping.sid);
    });
}

QCoro::Task<void> UWPLoopbackExemptionWindowsScreen::getUWPMappings(
    QPointer<UWPLoopbackExemptionWindowsScreen> self)
{
    if (!self || !self->mounted())
        co_return;
    self->mappings_.clear();
    self->loading_ = true;
    // The result stays local until the page is known to be still there.
    QList<UWPMapping> found = co_await UWPUtils::getMappings();
    if (!self || !self->mounted())
        co_return;
    // Apps with equal names keep the order in which they were found.
    std::stable_sort(found.begin(), found.end(), &UWPLoopbackExemptionWindowsScreen::sort);
    self->setState([&] {
        self->mappings_ = std::move(found);
        self->loading_ = false;
    });
}

QCoro::Task<void> UWPLoopbackExemptionWindowsScreen::getUWPNetIsolation(
    QPointer<UWPLoopbackExemptionWindowsScreen> self)
{
    if (!self || !self->mounted())
        co_return;
    // Emptied before the wait, so after a failed listing exempted_ is empty and Done finds nothing
    // to remove.
    self->selected_.clear();
    self->exempted_.clear();
    const ReturnResult<QStringList> listed = co_await UWPUtils::getNetIsolation();
    if (!self || !self->mounted())
        co_return;
    if (listed.error) {
        const PageContext ctx = self->context();
        const AlertOptions detailed{.showCopy = true, .showFAQ = true, .withVersion = true};
        co_await DialogUtils::showAlertDialog(ctx, listed.error->message, detailed);
        co_return;
    }
    self->setState([&] {
        self->exempted_ = listed.data.value_or(QStringList());
        // Both lists start equal, so Done without any tick changed calls no tool.
        self->selected_ = self->exempted_;
    });
}

// Sends only what changed: with A and B exempted and B and C selected, it removes A, adds C and
// leaves B alone.
QCoro::Task<void> UWPLoopbackExemptionWindowsScreen::onTapDone(
    QPointer<UWPLoopbackExemptionWindowsScreen> self)
{
    // A second tap is ignored until the changes are sent and the exemptions read again, including
    // the time an error alert from that read is open.
    if (!self || self->applying_)
        co_return;
    self->applying_ = true;
    const QStringList exempted = self->exempted_;
    const QStringList selected = self->selected_;
    QStringList remove;
    QStringList add;
    for (const QString& sid : exempted)
        if (!selected.contains(sid))
            remove.append(sid);
    for (const QString& sid : selected)
        if (!exempted.contains(sid))
            add.append(sid);
    // The tool's arguments come from the registry and the tool's own output; a text of any other form
    // is not passed on.
    const auto keepSids = [](QStringList& sids) {
        const auto bad = std::remove_if(sids.begin(), sids.end(), [](const QString& sid) {
            if (isSid(sid))
                return false;
            Log::w(QStringLiteral("UWPLoopbackExemptionWindowsScreen: not a SID, skipped: ") + sid);
            return true;
        });
        // remove_if only moves the kept SIDs to the front; erase cuts off the rest.
        sids.erase(bad, sids.end());
    };
    keepSids(remove);
    keepSids(add);
    if (!remove.isEmpty())
        co_await UWPUtils::SetNetIsolation(remove, false);
    if (!add.isEmpty())
        co_await UWPUtils::SetNetIsolation(add, true);
    // Replaces both lists with what the system reports now, so a change that did not take shows in
    // the ticks, and the next Done compares against the real state.
    co_await getUWPNetIsolation(self);
    if (!self || !self->mounted())
        co_return;
    self->applying_ = false;
    const PageContext ctx = self->context();
    const QString done = ctx.texts()->meta.done();
    co_await DialogUtils::showAlertDialog(ctx, done);
}
