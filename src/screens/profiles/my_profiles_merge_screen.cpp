/*
 * Merges checked local profiles into one chosen local profile. The user first picks a target on a
 * separate page; chooseTarget then fills the list with the remaining eligible profiles, and taps
 * on their check boxes edit selected_. The row delegate reads model_ and selected_ through
 * pointers, so each change ends in setState and render has the rows painted again. onTapSave turns
 * the selection into ids, awaits the merge, reports the totals and closes the screen.
 */
#include "screens/profiles/my_profiles_merge_screen.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/app_flags.h"
#include "i18n/translations.h"
#include "screens/profiles/profiles_routes.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/group_screen.h"
#include "settings_kit/option_list_look.h"
#include "stores/server_manager.h"
#include "ui/check_mark.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

namespace {

constexpr int kMergeRowHeight = 66;
constexpr int kMergeCheckWidth = 50;
constexpr int kMergeCheckPart = 1;

// A candidate: its check box, then its remark.
class MergeDelegate : public RowDelegate {
public:
    // Both pointers refer to members of the screen and are not owned, so paint sees the current
    // selection without being told. They must stay valid for as long as the list can paint. The
    // extra pixel of height is for the separator line.
    MergeDelegate(const KeyedRowModel<ServerConfigGroupItemPtr>* model,
                  const QList<ServerConfigGroupItemPtr>* selected, QObject* parent)
        : RowDelegate(kMergeRowHeight + 1, parent), model_(model), selected_(selected)
    {
    }

    QList<int> parts(const QModelIndex&) const override { return {kMergeCheckPart}; }
    QRect partRect(const QStyleOptionViewItem& option, const QModelIndex&, int part) const override
    {
        // Leaves the bottom pixel to the separator. For a row 400 wide starting at 0, the check
        // part covers 6 to 56 and the label starts right after it.
        const QRect rect = option.rect.adjusted(0, 0, 0, -1);
        return part == kMergeCheckPart ? QRect(rect.left() + 6, rect.top(), kMergeCheckWidth, rect.height())
                                       : rect;
    }
    // Taps on the row as a whole are off; a profile is checked only through its check box part.
    bool rowTaps(const QModelIndex&) const override { return false; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Guards against an index that is out of date, such as one from before chooseTarget put in
        // a shorter list.
        if (!index.isValid() || index.row() >= model_->rowCount())
            return;
        const ServerConfigGroupItemPtr& group = model_->row(index.row());
        // Looks for the same pointer and not for equal contents, so selected_ has to hold the very
        // pointers that the model's rows hold.
        const bool checked = selected_->contains(group);
        const QRect cell = visual(option, partRect(option, index, kMergeCheckPart));
        painter->save();
        CheckMark::paint(*painter, QRectF(cell.center().x() - 10, cell.center().y() - 10, 20, 20), checked,
                         option.palette);
        QFont font = option.font;
        font.setPointSize(14);
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::Text));
        const QRect rect = option.rect.adjusted(0, 0, 0, -1);
        // The 22 is the 6 on the left plus 16 kept free on the right: in a row 400 wide the label
        // is 328 wide and ends at 384. A longer remark is elided.
        const QRect label = visual(option, QRect(rect.left() + 6 + kMergeCheckWidth, rect.top(),
                                                 rect.width() - kMergeCheckWidth - 22, rect.height()));
        painter->drawText(label, int(startAligned(option) | Qt::AlignVCenter),
                          QFontMetrics(font).elidedText(group->remark, Qt::ElideRight, label.width()));
        painter->restore();
        // Drawn after restore, so the label's font and pen don't carry over, and with the full row
        // rectangle, which includes the pixel kept free above.
        OptionListLook::paintRowSeparator(painter, option.palette, index, option.rect);
    }

private:
    const KeyedRowModel<ServerConfigGroupItemPtr>* model_;
    const QList<ServerConfigGroupItemPtr>* selected_;
};

// The target picker: one push row per eligible profile; a push chooses it and closes the picker.
QCoro::Task<QList<GroupItem>> mergeTargetGroups(QPointer<MyProfilesMergeScreen> self, PageContext context)
{
    GroupItem group;
    for (const auto& profile : ServerManager::getConfig().items) {
        if (!MyProfilesMergeScreen::eligible(*profile))
            continue;
        // The callback captures the profile pointer by value, because it runs long after this loop
        // variable is gone.
        auto row =
            GroupItemShapes::push(profile->remark, QString(), GroupCallbacks::now([self, profile, context] {
                                      if (!self || !self->mounted())
                                          return;
                                      // The choice is stored before the picker closes, so the
                                      // target is already set when onTapTargetProfile resumes.
                                      self->chooseTarget(profile);
                                      if (context.navigator() && context.screen())
                                          context.navigator()->close(context.screen());
                                  }));
        row.pushOptions->textWidthPercent = 0.3;
        group.options << row;
    }
    co_return QList<GroupItem>{group};
}

}  // namespace

MyProfilesMergeScreen::MyProfilesMergeScreen()
    : model_([](const ServerConfigGroupItemPtr& group) { return group->groupid; },
             [](const ServerConfigGroupItemPtr& group) { return group->remark; })
{
    setObjectName(QStringLiteral("MyProfilesMergeScreen"));
}

// Decides which profiles may take part, as target or as source: remote ones and the built-in
// custom group are left out.
bool MyProfilesMergeScreen::eligible(const ServerConfigGroupItem& group)
{
    return !group.isRemote() && group.groupid != QLatin1String(ServerConfig::kCustomGroupId);
}

void MyProfilesMergeScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new PageHeader(this);
    done_ = new GlyphButton(Icon::done, 26);
    done_->setObjectName(QStringLiteral("doneButton"));
    done_->setFixedSize(50, 30);
    // Stays hidden until render finds at least one checked profile.
    done_->hide();
    connect(done_, &QToolButton::clicked, this, [this] { onTapSave(); });
    header_->setAction(done_);
    layout->addWidget(header_);

    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(12, 0, 12, 0);
    column->setSpacing(6);
    targetPage_ = new GroupPageView(body);
    column->addWidget(targetPage_);
    sourceTitle_ = new QLabel(body);
    sourceTitle_->setObjectName(QStringLiteral("sourceTitle"));
    QFont titleFont = sourceTitle_->font();
    titleFont.setPointSize(14);
    titleFont.setWeight(QFont::DemiBold);
    sourceTitle_->setFont(titleFont);
    column->addSpacing(6);
    column->addWidget(sourceTitle_);
    tips_ = new QLabel(body);
    tips_->setObjectName(QStringLiteral("mergeTips"));
    tips_->setWordWrap(true);
    RenderUtils::setColorRole(tips_, ColorRole::muted);
    column->addWidget(tips_);
    layout->addWidget(body);

    list_ = new RowListView(this);
    list_->setObjectName(QStringLiteral("sourceList"));
    OptionListLook::setUp(list_);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setRowDelegate(new MergeDelegate(&model_, &selected_, list_));
    list_->setModel(&model_);
    // Toggles the tapped profile. The row number is checked against the model first, and the
    // pointer is copied so that it stays valid while setChecked triggers an update.
    list_->onPartTapped(kMergeCheckPart, [this](int row) {
        if (row < 0 || row >= model_.rowCount())
            return;
        const ServerConfigGroupItemPtr group = model_.row(row);
        setChecked(group, !selected_.contains(group));
    });
    layout->addWidget(list_, 1);
}

void MyProfilesMergeScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->MyProfilesMergeScreen.profilesMerge());
    RenderUtils::setVisible(done_, !selected_.isEmpty());
    RenderUtils::setText(sourceTitle_, texts->MyProfilesMergeScreen.profilesMergeSource());
    RenderUtils::setText(tips_, texts->MyProfilesMergeScreen.profilesMergeTips());
    // The row is rebuilt only when what it shows changed (a new target or another language).
    const QString shown = texts->MyProfilesMergeScreen.profilesMergeTarget() + QLatin1Char('\n') +
                          (target_ ? target_->remark : QString());
    if (shown != shownTarget_) {
        shownTarget_ = shown;
        targetPage_->setGroups(getGroupOptions());
    }
    // The check marks come from selected_, which the model knows nothing about, so the rows have
    // to be refreshed explicitly for a change to show.
    model_.refreshAll();
}

QList<GroupItem> MyProfilesMergeScreen::getGroupOptions()
{
    const auto texts = context().texts();
    QPointer<MyProfilesMergeScreen> self(this);
    auto row = GroupItemShapes::push(texts->MyProfilesMergeScreen.profilesMergeTarget(),
                                     target_ ? target_->remark : QString(), GroupCallbacks::now([self] {
                                         if (self && self->mounted())
                                             self->onTapTargetProfile();
                                     }));
    row.pushOptions->textWidthPercent = 0.3;
    GroupItem group;
    group.options << row;
    return {group};
}

// Opens the picker and waits for it to close. The choice itself arrives through chooseTarget while
// the picker is still open; nothing is read from the page's result.
QCoro::Task<> MyProfilesMergeScreen::onTapTargetProfile()
{
    QPointer<MyProfilesMergeScreen> self(this);
    const auto texts = context().texts();
    GroupScreen::Provider provider = [self](PageContext context, GroupScreen::Refresh) {
        return mergeTargetGroups(self, context);
    };
    auto page = GroupScreen::open(context(), ProfilesRoutes::mergeTargetPage,
                                  texts->MyProfilesMergeScreen.profilesMergeTarget(), provider);
    co_await std::move(page);
    if (self && self->mounted())
        setState();
}

// Rebuilds the source list without the target but leaves selected_ alone, so checks survive a
// change of target. With profiles A, B and C, target A and both others checked, switching to B
// lists A and C with C still checked, and a save merges only C.
void MyProfilesMergeScreen::chooseTarget(const ServerConfigGroupItemPtr& group)
{
    target_ = group;
    sources_.clear();
    for (const auto& profile : ServerManager::getConfig().items)
        if (eligible(*profile) && profile->groupid != group->groupid)
            sources_.append(profile);
    // A checked profile that became the target stays checked unseen; the merge skips it.
    model_.setRows(sources_);
    setState();
}

// Adds a profile at most once, so no id can be merged or counted twice because of a repeated call.
// Profiles stay in the order they were checked, which is also the order of the ids passed to the
// merge.
void MyProfilesMergeScreen::setChecked(const ServerConfigGroupItemPtr& group, bool checked)
{
    if (checked) {
        if (!selected_.contains(group))
            selected_.append(group);
    } else {
        selected_.removeAll(group);
    }
    setState();
}

QCoro::Task<> MyProfilesMergeScreen::onTapSave()
{
    QPointer<MyProfilesMergeScreen> self(this);
    if (!target_ || saving_)
        co_return;
    // Set before the first await, so a second tap during the merge or the summary returns at once.
    // It isn't cleared here, as the screen closes once the summary is dismissed.
    saving_ = true;
    QStringList ids;
    qsizetype servers = 0;
    // Filters the selection again, because the target or the store may have changed since a
    // profile was checked.
    for (const auto& group : selected_) {
        // A checked profile that became the target is not merged into itself.
        if (group->groupid == target_->groupid || group->isRemote() ||
            !ServerManager::getByGroupId(group->groupid))
            continue;
        ids << group->groupid;
        // Added up before the merge starts, from the source lists as they are now: sources with 3
        // and 5 servers are reported as 8.
        servers += group->servers.size();
    }
    // Taken before the await, so the summary below uses this copy.
    const PageContext ctx = context();
    auto merge = ServerManager::mergeGroup(ids, target_->groupid);
    const bool enabledInvolved = co_await std::move(merge);
    // Comes before the check on self: the merge has happened even if the screen was closed
    // meanwhile, so the dirty mark must still be set.
    if (enabledInvolved)
        ServerManager::setDirty(true);
    if (!self || !self->mounted())
        co_return;
    const auto texts = ctx.texts();
    const QString summary = texts->MyProfilesMergeScreen.profilesMerged({.p = QString::number(ids.size())}) +
                            QLatin1Char('\n') + texts->meta.serversCount({.p = QString::number(servers)});
    auto told = DialogUtils::showAlertDialog(ctx, summary);
    co_await std::move(told);
    // The alert is a second suspension, so self has to be tested again before closing.
    if (self && self->navigator())
        self->navigator()->close(self);
}
