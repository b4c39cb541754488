// The home page's header row.
#include "screens/home/home_header.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "i18n/translations.h"
#include "ui/icon_set.h"
#include "ui/page_context.h"
#include "ui/red_dot.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

namespace {

constexpr int kHomeHeaderTop = 20;
constexpr int kHomeHeaderSide = 16;
constexpr int kHomeHeaderIcon = 26;

QToolButton* homeHeaderButton(QWidget* parent, const QString& name)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIconSize({kHomeHeaderIcon, kHomeHeaderIcon});
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

}  // namespace

// Builds the row once, with signals wired but without icons or tool tips; those come with the
// first `render`, which also decides what is visible.
HomeHeader::HomeHeader(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("homeHeader"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kHomeHeaderSide, kHomeHeaderTop, kHomeHeaderSide, 0);
    row->setSpacing(4);
    // The stretch takes the spare width and pushes the buttons to the end of the row.
    row->addStretch(1);
    settingsButton_ = homeHeaderButton(this, QStringLiteral("settingsButton"));
    connect(settingsButton_, &QToolButton::clicked, this, &HomeHeader::settingsTapped);
    // The dot is not part of the row's layout, so its place is set by hand.
    settingsDot_ = new RedDot(settingsButton_);
    settingsDot_->setObjectName(QStringLiteral("settingsBadge"));
    settingsDot_->move(10, 0);
    settingsDot_->hide();
    addButton_ = homeHeaderButton(this, QStringLiteral("addWidgetButton"));
    connect(addButton_, &QToolButton::clicked, this, &HomeHeader::addTapped);
    importButton_ = homeHeaderButton(this, QStringLiteral("importWidgetButton"));
    connect(importButton_, &QToolButton::clicked, this, &HomeHeader::importTapped);
    exportButton_ = homeHeaderButton(this, QStringLiteral("exportWidgetButton"));
    connect(exportButton_, &QToolButton::clicked, this, &HomeHeader::exportTapped);
    editButton_ = homeHeaderButton(this, QStringLiteral("editWidgetButton"));
    connect(editButton_, &QToolButton::clicked, this, &HomeHeader::editTapped);
    // The order of this list is the order on the screen. Buttons hidden by `render` take no room
    // in the layout.
    for (QToolButton* button : {settingsButton_, addButton_, importButton_, exportButton_, editButton_})
        row->addWidget(button);
}

// Brings the whole row in line with its arguments, so it can be called again after any change.
// Icons are drawn anew only when the theme switches between dark and light.
void HomeHeader::render(const PageContext& context, bool editing, bool badge)
{
    const auto texts = context.texts();
    const ThemeData& theme = context.theme();
    // `dark_` starts as false, so in a light theme the comparison alone would see no change on the
    // first call and leave the buttons without icons. `iconsSet_` forces that first drawing.
    if (!iconsSet_ || dark_ != theme.dark) {
        iconsSet_ = true;
        dark_ = theme.dark;
        const QColor ink = theme.onSurface;
        settingsButton_->setIcon(IconSet::icon(Icon::gear, kHomeHeaderIcon, ink));
        addButton_->setIcon(IconSet::icon(Icon::add, kHomeHeaderIcon, ink));
        importButton_->setIcon(IconSet::icon(Icon::fileImport, kHomeHeaderIcon, ink));
        exportButton_->setIcon(IconSet::icon(Icon::fileExport, kHomeHeaderIcon, ink));
        // Both looks of the edit button are kept, so a switch of mode needs no drawing.
        editButton_->setProperty("editIcon",
                                 QVariant::fromValue(IconSet::icon(Icon::edit, kHomeHeaderIcon, ink)));
        editButton_->setProperty("saveIcon",
                                 QVariant::fromValue(IconSet::icon(Icon::done, kHomeHeaderIcon, ink)));
        // Forgets which look is on the button. An unset value equals neither mode, so the test
        // below puts on the icon in the new ink even when the mode is the same as before.
        editButton_->setProperty("iconEditing", QVariant());
    }
    // The property remembers the mode whose icon is showing, so a call that changes neither mode
    // nor theme sets no icon.
    if (editButton_->property("iconEditing") != QVariant(editing)) {
        editButton_->setProperty("iconEditing", editing);
        editButton_->setIcon(editButton_->property(editing ? "saveIcon" : "editIcon").value<QIcon>());
    }
    RenderUtils::setVisible(settingsButton_, !editing);
    // The badge counts only outside editing, when its button is visible too.
    RenderUtils::setVisible(settingsDot_, !editing && badge);
    for (QToolButton* button : {addButton_, importButton_, exportButton_})
        RenderUtils::setVisible(button, editing);
    RenderUtils::setToolTip(settingsButton_, texts->meta.setting());
    RenderUtils::setToolTip(addButton_, texts->meta.add());
    RenderUtils::setToolTip(importButton_, texts->meta.import_());
    RenderUtils::setToolTip(exportButton_, texts->meta.export_());
    const QString editText = editing ? texts->meta.save() : texts->meta.edit();
    RenderUtils::setToolTip(editButton_, editText);
    // One button both starts and saves the editing, so its spoken name has to follow the mode.
    if (editButton_->accessibleName() != editText)
        editButton_->setAccessibleName(editText);
}
