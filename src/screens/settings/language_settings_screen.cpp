#include "screens/settings/language_settings_screen.h"

#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

#include "i18n/app_locale.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "settings_kit/setting_rows.h"
#include "stores/setting_manager.h"
#include "ui/render_utils.h"

namespace {

constexpr int kLanguageTagRole = Qt::UserRole + 1;

// The languages most users pick first, then the others in their fixed order.
QList<AppLocale> languagePageOrder()
{
    QList<AppLocale> order{AppLocale::en, AppLocale::zhCn, AppLocale::zhTw, AppLocale::ru, AppLocale::fa};
    for (AppLocale locale : AppLocaleUtils::locales())
        if (!order.contains(locale))
            order.append(locale);
    return order;
}

}  // namespace

LanguageSettingsScreen::LanguageSettingsScreen(bool canPop, bool showBack, std::function<QString()> nextText)
    : canPop_(canPop), showBack_(showBack), nextText_(std::move(nextText))
{
    setObjectName(QStringLiteral("LanguageSettingsScreen"));
}

void LanguageSettingsScreen::setupUi()
{
    QVBoxLayout* body = setupFrame(showBack_, bool(nextText_), canPop_);
    body->addSpacing(10);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("languageList"));
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The current language is the selected row; clicks pick, render selects.
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setFocusPolicy(Qt::StrongFocus);
    list_->setFrameShape(QFrame::NoFrame);
    RenderUtils::setLook(list_, QStringLiteral("languageList"));
    QFont rowFont = list_->font();
    rowFont.setPointSize(14);
    for (AppLocale locale : languagePageOrder()) {
        auto* item = new QListWidgetItem(ownName(locale), list_);
        item->setData(kLanguageTagRole, languageTag(locale));
        item->setSizeHint({0, 50});
        item->setFont(rowFont);
    }
    connect(list_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { pick(item->data(kLanguageTagRole).toString()); });
    connect(list_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { pick(item->data(kLanguageTagRole).toString()); });
    body->addWidget(list_, 1);
}

void LanguageSettingsScreen::render()
{
    const auto texts = context().texts();
    renderFrame(texts->meta.language(), nextText_ ? nextText_() : QString());
    const QString current = languageTag(LocaleSettings::instance().currentLocale());
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        const bool isCurrent = item->data(kLanguageTagRole).toString() == current;
        if (item->isSelected() != isCurrent)
            item->setSelected(isCurrent);
    }
}

QCoro::Task<> LanguageSettingsScreen::pick(QString tag)
{
    const std::optional<AppLocale> locale = appLocaleFromLanguageTag(tag);
    if (!locale)
        co_return;
    QPointer<LanguageSettingsScreen> self(this);
    SettingManager::getConfig().language_tag = tag;
    co_await LocaleSettings::instance().setLocale(*locale);
    if (!self || !self->mounted())
        co_return;
    if (!self->nextText_)
        self->closePage();
    else
        self->setState();
}

void LanguageSettingsScreen::dispose()
{
    SettingChange::commit(SettingEffect::nothing);
}
