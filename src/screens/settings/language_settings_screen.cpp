/*
 * Lists the languages by their own names and switches the program to the one tapped. The rows are
 * keyed by language tag, and a tap goes to pick, which stages the setting, waits for the locale
 * switch and then closes or redraws the page. render selects the row of the current locale, so the
 * selection follows LocaleSettings and not the tap itself. The staged change is committed in
 * dispose.
 */
#include "screens/settings/language_settings_screen.h"

#include <QPointer>
#include <QVBoxLayout>

#include "i18n/app_locale.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "settings_kit/setting_fields.h"
#include "stores/setting_manager.h"
#include "ui/render_utils.h"

namespace {

constexpr int kLanguageRowHeight = 50;

// A language's own name in the row's larger type, over the list look's divider and selection.
class LanguageRowDelegate : public RowDelegate {
public:
    LanguageRowDelegate() : RowDelegate(kLanguageRowHeight) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The option arrives const, so the larger font goes into a copy; the base class still does
        // the drawing.
        QStyleOptionViewItem large = option;
        large.font.setPointSize(14);
        RowDelegate::paint(painter, large, index);
    }
};

// The languages most users pick first, then the others in their fixed order.
QList<AppLocale> languagePageOrder()
{
    // The loop adds only what is missing from these five, so no language gets two rows, and one
    // added to locales() appears at the end without a change here.
    QList<AppLocale> order{AppLocale::en, AppLocale::zhCn, AppLocale::zhTw, AppLocale::ru, AppLocale::fa};
    for (AppLocale locale : AppLocaleUtils::locales())
        if (!order.contains(locale))
            order.append(locale);
    return order;
}

}  // namespace

LanguageSettingsScreen::LanguageSettingsScreen(bool canPop, bool showBack, std::function<QString()> nextText)
    : canPop_(canPop),
      showBack_(showBack),
      nextText_(std::move(nextText)),
      model_([](const AppLocale& locale) { return languageTag(locale); },
             [](const AppLocale& locale) { return ownName(locale); })
{
    setObjectName(QStringLiteral("LanguageSettingsScreen"));
}

void LanguageSettingsScreen::setupUi()
{
    // A std::function converts to true when it holds a callable, so the forward control exists
    // only if nextText was given.
    QVBoxLayout* body = setupFrame(showBack_, bool(nextText_), canPop_);
    body->addSpacing(10);
    model_.setRows(languagePageOrder());
    list_ = new RowListView(this);
    list_->setObjectName(QStringLiteral("languageList"));
    list_->setModel(&model_);
    list_->setRowDelegate(new LanguageRowDelegate);
    list_->setUniformItemSizes(true);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The current language is the selected row; clicks pick, render selects.
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setFocusPolicy(Qt::StrongFocus);
    list_->setFrameShape(QFrame::NoFrame);
    RenderUtils::setLook(list_, QStringLiteral("languageList"));
    connect(list_, &RowListView::tapped, this, [this](int row) { pick(languageTag(model_.row(row))); });
    body->addWidget(list_, 1);
}

void LanguageSettingsScreen::render()
{
    const auto texts = context().texts();
    // Calling an empty std::function throws, hence the test. The empty text is then ignored, as
    // there is no forward control to label.
    renderFrame(texts->meta.language(), nextText_ ? nextText_() : QString());
    list_->selectOnly(model_.find(languageTag(LocaleSettings::instance().currentLocale())));
}

// The tag is taken by value, because a reference could dangle while the coroutine is suspended.
QCoro::Task<> LanguageSettingsScreen::pick(QString tag)
{
    const std::optional<AppLocale> locale = appLocaleFromLanguageTag(tag);
    if (!locale)
        co_return;
    // The page may be closed and deleted during the await below, so after it the members are
    // reached only through this guarded pointer, once it has been tested.
    QPointer<LanguageSettingsScreen> self(this);
    // Staged before the await, so the pick is already in place if the page is closed, and dispose
    // commits, while the switch is still under way.
    SettingRows::stage(SettingFields::languageTag, tag);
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
