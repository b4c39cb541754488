/*
 * Builds the option-page rows of the outbound forms and converts between the text they show and
 * the values the fields hold. A row method fills one options object, hooks the given store
 * function to it and appends or answers it; card() then hands out the collected rows. Text, choice
 * and switch rows store straight from their callback, while list and map rows open an editor page
 * on a copy and store when that page closes. The callbacks outlive the row builder, which is a
 * local of the form function, so they capture copies and not the builder itself.
 */
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>

#include "i18n/translations.h"
#include "screens/outbound/outbound_forms.h"
#include "settings_kit/list_add_screen.h"
#include "settings_kit/map_string_add_screens.h"

namespace {

// Compares against ASCII ranges, since QChar's own digit test would also let digits of other
// scripts through.
bool isDigitOf(QChar ch, int base)
{
    if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9'))
        return true;
    return base == 16 && ((ch >= QLatin1Char('a') && ch <= QLatin1Char('f')) ||
                          (ch >= QLatin1Char('A') && ch <= QLatin1Char('F')));
}

// The sign, and the digits with their base, of an integer text; none when it is no integer's form.
struct IntegerForm {
    bool negative = false;
    int base = 10;
    // Without sign or prefix, and not empty once integerForm has answered the form.
    QString digits;
};

// Strips white space, then one sign, then the 0x prefix, in that order, so "-0x1F" gives negative,
// base 16 and "1F". A second sign or a space inside stays in the text and fails the digit check.
// The size of the number is not checked here.
std::optional<IntegerForm> integerForm(const QString& text)
{
    IntegerForm form;
    QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('+')) || t.startsWith(QLatin1Char('-'))) {
        form.negative = t.front() == QLatin1Char('-');
        t.remove(0, 1);
    }
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        form.base = 16;
        t.remove(0, 2);
    }
    // A lone sign or a bare "0x" ends up here with no digits left.
    if (t.isEmpty())
        return std::nullopt;
    for (const QChar ch : t)
        if (!isDigitOf(ch, form.base))
            return std::nullopt;
    form.digits = t;
    return form;
}

QString numberText(const JsonNumber& n)
{
    if (const auto* whole = std::get_if<qint64>(&n))
        return QString::number(*whole);
    // The shortest form that still reads back as the same double.
    return QString::number(std::get<double>(n), 'g', QLocale::FloatingPointShortest);
}

// The parameters are taken by value because they live in the coroutine's frame while the page is
// open; references to the callback's captures could dangle by then. The page and this coroutine
// share the list, so what the page did to it is there to store afterwards.
QCoro::Task<void> editList(PageContext from, QString key, QString title, std::shared_ptr<QStringList> list,
                           bool masked, std::function<void(const QStringList&)> store)
{
    ListAddScreen::Options options;
    options.title = title;
    options.list = list;
    options.obscureText = masked;
    auto shown = ListAddScreen::open(from, key, std::move(options));
    co_await std::move(shown);
    // Runs once the page has closed, also when nothing was changed.
    store(*list);
}

// The editor's pairs in their order; a key that comes again replaces the entry before it.
template <typename V>
QList<std::pair<QString, V>> mapOfPairs(const QList<std::pair<QString, V>>& pairs)
{
    // A list and not a hash, to keep the order. A repeated key keeps its first place and takes the
    // last value: a=1, b=2, a=3 becomes a=3, b=2.
    QList<std::pair<QString, V>> map;
    for (const auto& [key, value] : pairs) {
        auto same = std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == key; });
        if (same != map.end())
            same->second = value;
        else
            map.append({key, value});
    }
    return map;
}

QCoro::Task<void> editListMap(PageContext from, QString title, MapStringAndListPairs pairs,
                              std::function<void(TextListMap)> store)
{
    MapStringAndListAddScreen::Options options;
    options.title = title;
    options.list = pairs;
    auto shown = MapStringAndListAddScreen::open(from, std::move(options));
    co_await std::move(shown);
    TextListMap edited;
    // A pair without a value list counts as a key with an empty list.
    for (const MapStringAndListPair& pair : *pairs)
        edited.append({pair.key, pair.values ? *pair.values : QStringList()});
    store(mapOfPairs(edited));
}

QCoro::Task<void> editStringMap(PageContext from, QString title, MapStringAndStringPairs pairs,
                                std::function<void(TextMap)> store)
{
    auto shown = MapStringAndStringAddScreen::open(from, title, pairs);
    co_await std::move(shown);
    store(mapOfPairs(*pairs));
}

QCoro::Task<void> openSubPage(PageContext from, QString key, QString title, GroupScreen::Provider provider)
{
    auto shown = GroupScreen::open(from, key, title, std::move(provider));
    co_await std::move(shown);
}

const QRegularExpression& digitsOnly()
{
    // Compiled once and shared by the number rows; the empty text matches too, so a field can be
    // cleared.
    static const QRegularExpression filter(QStringLiteral("[0-9]*"));
    return filter;
}

}  // namespace

QString OutboundForms::fieldName(const Translations& texts, const QString& key)
{
    // The entry may be missing or hold something other than a plain text; in both cases the key
    // itself is answered.
    const TextValue named = texts[QStringLiteral("OutboundField.") + key];
    if (const QString* name = std::get_if<QString>(&named))
        return *name;
    return key;
}

QString OutboundRowsBase::fieldName(const char* key) const
{
    return OutboundForms::fieldName(*c_.page.texts(), QString::fromLatin1(key));
}

// Reads the digits as an unsigned magnitude first and applies the sign afterwards, because the
// magnitude of the smallest qint64 does not fit a positive qint64. "0x1F" gives 31,
// "9223372036854775808" gives none, and the same digits after a minus give the minimum.
std::optional<qint64> OutboundNumbers::parseInteger(const QString& text)
{
    const auto form = integerForm(text);
    if (!form)
        return std::nullopt;
    bool ok = false;
    const quint64 magnitude = form->digits.toULongLong(&ok, form->base);
    if (!ok)
        return std::nullopt;
    constexpr quint64 maxPositive = quint64(std::numeric_limits<qint64>::max());
    if (!form->negative)
        return magnitude <= maxPositive ? std::optional<qint64>(qint64(magnitude)) : std::nullopt;
    if (magnitude > maxPositive + 1)
        return std::nullopt;
    // The minimum is answered by name, since converting its magnitude to qint64 before negating
    // would not keep the value.
    return magnitude == maxPositive + 1 ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
}

std::optional<JsonNumber> OutboundNumbers::parseNumber(const QString& text)
{
    if (const auto whole = parseInteger(text))
        return JsonNumber(*whole);
    const auto form = integerForm(text);
    if (!form || form->base != 10)
        return std::nullopt;
    bool ok = false;
    const double real = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(real))
        return std::nullopt;
    return JsonNumber(real);
}

// "100" and "100-200" pass. "100-" and "-5" fail because one of their two parts is empty, so a
// half-typed range leaves the stored one as it was.
bool OutboundNumbers::isAcceptedRange(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('-'));
    if (parts.size() > 2)
        return true;
    return std::all_of(parts.begin(), parts.end(),
                       [](const QString& p) { return parseInteger(p).has_value(); });
}

std::optional<QList<qint64>> OutboundNumbers::parseIntegerList(const QString& text)
{
    QList<qint64> out;
    // Empty parts are kept by the split, so "1, 2" gives 1 and 2 while "1,2," gives none: a single
    // bad part refuses the whole list.
    for (const QString& part : text.split(QLatin1Char(','))) {
        const auto value = parseInteger(part.trimmed());
        if (!value)
            return std::nullopt;
        out.append(*value);
    }
    return out;
}

QString OutboundNumbers::normaliseLineEnds(QString text)
{
    // This has to come first: it makes "\r\n" a pair of line feeds, which the next step joins into
    // one.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1String("\n\n"), QLatin1String("\n"));
    return text;
}

QStringList OutboundForms::choicesOf(const TextListMap& attributes, const char* key)
{
    for (const auto& [name, choices] : attributes)
        if (name == QLatin1String(key))
            return choices;
    return {};
}

QCoro::Task<OutboundForms::Groups> OutboundForms::ready(Groups groups)
{
    // Nothing is awaited; the task only gives finished groups the type a page provider must
    // answer.
    co_return groups;
}

QString OutboundRowsBase::numberShown(const std::optional<qint64>& v)
{
    // Unset shows as empty text, which keeps it apart from a stored 0.
    return v ? QString::number(*v) : QString();
}

QString OutboundRowsBase::numberShown(const std::optional<JsonNumber>& v)
{
    return v ? numberText(*v) : QString();
}

QString OutboundRowsBase::numberListShown(const std::optional<ReservedBytes>& v)
{
    QStringList shown;
    if (v)
        for (const qint64 n : *v)
            shown << QString::number(n);
    // Joined without spaces, in a form parseIntegerList reads back. An unset and an empty list
    // look the same.
    return shown.join(QLatin1Char(','));
}

GroupItemOptions OutboundRowsBase::textRow(const char* key, const QString& text, const Options& o,
                                           Store store)
{
    auto row = std::make_shared<GroupItemTextFieldOptions>();
    row->name = fieldName(key);
    row->text = text;
    row->hint = o.hint;
    row->obscureText = o.masked;
    // Most of these rows start empty; a bare field would read as a blank label rather than an input.
    row->framed = true;
    // An id is one long word that cannot be read in part: its row gives the field the room its short key
    // does not need.
    row->textWidthPercent = qstrcmp(key, "uuid") == 0 ? 0.8 : 0.6;
    // The guard is read while the row is built, so a form must call guardWith before it adds
    // guarded rows.
    if (o.guarded)
        row->enabled = active_;
    row->onChanged =
        GroupCallbacks::now<QString>([store = std::move(store)](QString typed) { store(typed); });
    GroupItemOptions out;
    out.textFieldOptions = std::move(row);
    return out;
}

GroupItemOptions OutboundRowsBase::pickRow(const char* key, const QString& value, const QStringList& choices,
                                           const Options& o, Store store)
{
    auto row = std::make_shared<GroupItemStringPickerOptions>();
    row->name = fieldName(key);
    row->strings = choices;
    // Changes only what is shown; the field stays empty until the user picks something.
    row->selected = value.isEmpty() && !o.emptyShows.isEmpty() ? o.emptyShows : value;
    row->textWidthPercent = 0.5;
    // Without the callback the row still shows its value but does not react.
    if (active(o))
        row->onPicker =
            GroupCallbacks::now<QString>([store = std::move(store)](QString picked) { store(picked); });
    GroupItemOptions out;
    out.stringPickerOptions = std::move(row);
    return out;
}

GroupItemOptions OutboundRowsBase::pushRow(const char* key, const Options& o, GroupCallback<> onPush)
{
    auto row = std::make_shared<GroupItemPushOptions>(fieldName(key));
    row->textWidthPercent = 0.3;
    if (active(o))
        row->onPush = std::move(onPush);
    GroupItemOptions out;
    out.pushOptions = std::move(row);
    return out;
}

// A number row: digits only, on the number keyboard.
void OutboundRowsBase::digitRow(const char* key, const QString& text, const Options& o, Store store)
{
    // textRow has filled textFieldOptions, so the two lines below may reach into it.
    GroupItemOptions row = textRow(key, text, o, std::move(store));
    row.textFieldOptions->keyboardType = GroupKeyboardType::number;
    row.textFieldOptions->inputFormatters = {digitsOnly()};
    rows_.append(std::move(row));
}

void OutboundRowsBase::switchRow(const char* key, bool on, const Options& o, std::function<void(bool)> store)
{
    auto row = std::make_shared<GroupItemSwitchOptions>();
    row->name = fieldName(key);
    row->switchValue = on;
    if (active(o))
        row->onSwitch = GroupCallbacks::now<bool>([store = std::move(store)](bool v) { store(v); });
    GroupItemOptions out;
    out.switchOptions = std::move(row);
    rows_.append(std::move(out));
}

void OutboundRowsBase::listRow(const char* key, const Options& o, std::function<QStringList()> load,
                               std::function<void(const QStringList&)> store)
{
    // Copies for the callback, which runs after this builder is gone.
    const PageContext page = c_.page;
    const QString id = QString::fromLatin1(key);
    const QString name = fieldName(key);
    const bool masked = o.masked;
    rows_.append(pushRow(key, o, [page, id, name, masked, load, store]() {
        // load runs at the tap and not when the row is drawn, so the editor starts from the
        // field's value at that moment. Each tap gets a fresh list.
        return editList(page, id, name, std::make_shared<QStringList>(load()), masked, store);
    }));
}

void OutboundRowsBase::subFormRow(const char* key, const Options& o,
                                  std::function<GroupScreen::Provider()> open)
{
    const PageContext page = c_.page;
    const QString id = QString::fromLatin1(key);
    const QString name = fieldName(key);
    // open() runs before the page is shown and may create the nested object.
    rows_.append(pushRow(key, o, [page, id, name, open]() { return openSubPage(page, id, name, open()); }));
}

void OutboundRowsBase::listMapRow(const char* key, const Options& o, std::function<TextListMap()> load,
                                  std::function<void(TextListMap)> store)
{
    const PageContext page = c_.page;
    const QString name = fieldName(key);
    rows_.append(pushRow(key, o, [page, name, load, store]() {
        auto pairs = std::make_shared<QList<MapStringAndListPair>>();
        // Each header gets a value list of its own, so edits on the page do not reach the field
        // before it closes.
        for (const auto& [header, values] : load())
            pairs->append({header, std::make_shared<QStringList>(values)});
        return editListMap(page, name, pairs, store);
    }));
}

void OutboundRowsBase::stringMapRow(const char* key, const Options& o, std::function<TextMap()> load,
                                    std::function<void(TextMap)> store)
{
    const PageContext page = c_.page;
    const QString name = fieldName(key);
    rows_.append(pushRow(key, o, [page, name, load, store]() {
        auto pairs = std::make_shared<QList<std::pair<QString, QString>>>(load());
        return editStringMap(page, name, pairs, store);
    }));
}

GroupItem OutboundRowsBase::card() const
{
    GroupItem card;
    card.height = 46;
    // Takes the rows added so far; rows appended later are missing from this card.
    card.options = rows_;
    return card;
}
