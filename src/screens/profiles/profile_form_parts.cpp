#include "screens/profiles/profile_form_parts.h"

#include <QStyle>
#include <QToolButton>

#include "i18n/translations.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"

QToolButton* ProfileFormParts::saveButton(QWidget* parent)
{
    auto* save = new GlyphButton(Icon::done, 26, parent);
    save->setObjectName(QStringLiteral("saveButton"));
    save->setFixedSize(50, 30);
    return save;
}

QCoro::Task<std::optional<ProxyFilter>> ProfileFormParts::pickProxyFilter(PageContext context,
                                                                          ProxyFilter current)
{
    const auto texts = context.texts();
    const QStringList methods{texts->meta.all(), texts->meta.include(), texts->meta.exclude()};
    const QString selected = methods.value(int(current.method));
    const QString title = texts->meta.filterMethod();
    auto pick = DialogUtils::showStringPickerDialog(context, title, methods, selected);
    const auto picked = co_await std::move(pick);
    if (!context.mounted() || !picked || !picked->value)
        co_return std::nullopt;
    ProxyFilter filter;
    filter.method = ProxyFilterMethod(std::max<qsizetype>(0, methods.indexOf(*picked->value)));
    if (filter.method != ProxyFilterMethod::all) {
        auto input = DialogUtils::showTextInputDialog(context, texts->meta.filter(), current.keywordOrRegx);
        const auto typed = co_await std::move(input);
        if (!context.mounted() || !typed)
            co_return std::nullopt;
        filter.keywordOrRegx = *typed;
    }
    co_return filter;
}
