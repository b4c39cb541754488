/*
 * Holds pieces for profile forms: a save button, the dialogs that choose a server filter, and the
 * message shown after an import. The filter is asked for in up to two dialogs, and leaving either
 * one gives no filter at all. The message is built from the import's outcome, with the full list
 * of left-out servers attached only when the summary has to cut it short.
 */
#include "screens/profiles/profile_form_parts.h"

#include <QStyle>
#include <QToolButton>

#include "i18n/app_locale.h"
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
    // The texts must stand in the order of the enum's values, because the position is used as the
    // value both here and when the choice is read back.
    const QString selected = methods.value(int(current.method));
    const QString title = texts->meta.filterMethod();
    auto pick = DialogUtils::showStringPickerDialog(context, title, methods, selected);
    const auto picked = co_await std::move(pick);
    // The page may have closed while the dialog was open, so the context is checked after each
    // wait, before it is used again.
    if (!context.mounted() || !picked || !picked->value)
        co_return std::nullopt;
    ProxyFilter filter;
    // indexOf gives -1 for a text not in the list; the clamp turns that into the first entry.
    filter.method = ProxyFilterMethod(std::max<qsizetype>(0, methods.indexOf(*picked->value)));
    // Choosing all needs no keyword, so the second dialog is skipped and the old keyword is not
    // carried over.
    if (filter.method != ProxyFilterMethod::all) {
        auto input = DialogUtils::showTextInputDialog(context, texts->meta.filter(), current.keywordOrRegx);
        const auto typed = co_await std::move(input);
        if (!context.mounted() || !typed)
            co_return std::nullopt;
        filter.keywordOrRegx = *typed;
    }
    co_return filter;
}

namespace {

// So many left-out servers are named in the summary; the rest are in the full list.
constexpr qsizetype kSummaryLeftOuts = 3;

// simplified() folds line breaks and runs of blanks, so a long reason stays on one line.
QString leftOutEntry(const ImportLeftOut& entry)
{
    return entry.name + QStringLiteral(" (") + entry.reason.simplified() + QLatin1Char(')');
}

}  // namespace

QString ProfileFormParts::addedSummary(PageContext context, const ImportOutcome& outcome,
                                       const QString& fileName)
{
    const auto texts = context.texts();
    const QLocale locale = AppLocaleUtils::toQLocale(texts->locale());
    QString text = outcome.added == 1 ? texts->meta.addedOneServer()
                                      : texts->meta.addedServers({.p = locale.toString(outcome.added)});
    if (!fileName.isEmpty())
        text = texts->meta.addedFromFile({.p = text, .p1 = fileName});
    if (outcome.leftOut.isEmpty())
        return text;
    QStringList named;
    for (qsizetype i = 0; i < outcome.leftOut.size() && i < kSummaryLeftOuts; ++i)
        named << leftOutEntry(outcome.leftOut.at(i));
    // With 5 servers left out, the text names 3, adds the ellipsis and still gives the total as 5.
    if (outcome.leftOut.size() > kSummaryLeftOuts)
        named << QStringLiteral("…");
    return text + QStringLiteral("; ") +
           texts->meta.serversLeftOut(
               {.p = locale.toString(outcome.leftOut.size()), .p1 = named.join(QStringLiteral(", "))});
}

QString ProfileFormParts::leftOutList(const ImportOutcome& outcome)
{
    QStringList lines;
    for (const ImportLeftOut& entry : outcome.leftOut)
        lines << entry.name + QStringLiteral(": ") + entry.reason.simplified();
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<void> ProfileFormParts::showAdded(PageContext context, ImportOutcome outcome, QString fileName)
{
    AlertOptions options;
    // A short list is whole in the summary already.
    if (outcome.leftOut.size() > kSummaryLeftOuts)
        options.details = leftOutList(outcome);
    const QString summary = addedSummary(context, outcome, fileName);
    co_await DialogUtils::showAlertDialog(context, summary, options);
}
