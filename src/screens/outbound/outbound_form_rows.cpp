#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>

#include "screens/outbound/outbound_forms.h"
#include "settings_kit/list_add_screen.h"
#include "settings_kit/map_string_add_screens.h"

namespace {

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
    QString digits;
};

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
    return QString::number(std::get<double>(n), 'g', QLocale::FloatingPointShortest);
}

QCoro::Task<void> editList(PageContext from, QString key, std::shared_ptr<QStringList> list, bool masked,
                           std::function<void(const QStringList&)> store, std::shared_ptr<const void> owner)
{
    ListAddScreen::Options options;
    options.title = key;
    options.list = list;
    options.obscureText = masked;
    auto shown = ListAddScreen::open(from, key, std::move(options));
    co_await std::move(shown);
    store(*list);
    Q_UNUSED(owner);
}

// The editor's pairs in their order; a key that comes again replaces the entry before it.
template <typename V>
QList<std::pair<QString, V>> mapOfPairs(const QList<std::pair<QString, V>>& pairs)
{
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

QCoro::Task<void> editListMap(PageContext from, QString key, MapStringAndListPairs pairs,
                              std::optional<TextListMap>* field, std::shared_ptr<const void> owner)
{
    MapStringAndListAddScreen::Options options;
    options.title = key;
    options.list = pairs;
    auto shown = MapStringAndListAddScreen::open(from, std::move(options));
    co_await std::move(shown);
    TextListMap edited;
    for (const MapStringAndListPair& pair : *pairs)
        edited.append({pair.key, pair.values ? *pair.values : QStringList()});
    *field = mapOfPairs(edited);
    Q_UNUSED(owner);
}

QCoro::Task<void> editStringMap(PageContext from, QString key, MapStringAndStringPairs pairs,
                                std::optional<TextMap>* field, std::shared_ptr<const void> owner)
{
    auto shown = MapStringAndStringAddScreen::open(from, key, pairs);
    co_await std::move(shown);
    *field = mapOfPairs(*pairs);
    Q_UNUSED(owner);
}

QCoro::Task<void> openSubPage(PageContext from, QString key, GroupScreen::Provider provider)
{
    auto shown = GroupScreen::open(from, key, key, std::move(provider));
    co_await std::move(shown);
}

const QRegularExpression& digitsOnly()
{
    static const QRegularExpression filter(QStringLiteral("[0-9]*"));
    return filter;
}

}  // namespace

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
    co_return groups;
}

GroupItemOptions OutboundRows::textRow(const char* key, const QString& text, const Options& o,
                                       std::function<void(const QString&)> store)
{
    auto row = std::make_shared<GroupItemTextFieldOptions>();
    row->name = QString::fromLatin1(key);
    row->text = text;
    row->hint = o.hint;
    row->obscureText = o.masked;
    // Most of these rows start empty; a bare field would read as a blank label rather than an input.
    row->framed = true;
    // An id is one long word that cannot be read in part: its row gives the field the room its short key
    // does not need.
    row->textWidthPercent = qstrcmp(key, "uuid") == 0 ? 0.8 : 0.6;
    if (o.guarded)
        row->enabled = active_;
    row->onChanged =
        GroupCallbacks::now<QString>([store = std::move(store)](QString typed) { store(typed); });
    GroupItemOptions out;
    out.textFieldOptions = std::move(row);
    return out;
}

GroupItemOptions OutboundRows::pickRow(const char* key, const QString& value, const QStringList& choices,
                                       const Options& o, std::function<void(const QString&)> store)
{
    auto row = std::make_shared<GroupItemStringPickerOptions>();
    row->name = QString::fromLatin1(key);
    row->strings = choices;
    row->selected = value.isEmpty() && !o.emptyShows.isEmpty() ? o.emptyShows : value;
    row->textWidthPercent = 0.5;
    if (active(o))
        row->onPicker =
            GroupCallbacks::now<QString>([store = std::move(store)](QString picked) { store(picked); });
    GroupItemOptions out;
    out.stringPickerOptions = std::move(row);
    return out;
}

GroupItemOptions OutboundRows::pushRow(const char* key, const Options& o, GroupCallback<> onPush)
{
    auto row = std::make_shared<GroupItemPushOptions>(QString::fromLatin1(key));
    row->textWidthPercent = 0.3;
    if (active(o))
        row->onPush = std::move(onPush);
    GroupItemOptions out;
    out.pushOptions = std::move(row);
    return out;
}

void OutboundRows::string(const char* key, QString& field, Options o)
{
    auto* f = &field;
    rows_.append(textRow(key, field, o, [f](const QString& t) { *f = t; }));
}

// A number row: digits only, on the number keyboard.
void OutboundRows::digitRow(const char* key, const QString& text, const Options& o,
                            std::function<void(const QString&)> store)
{
    GroupItemOptions row = textRow(key, text, o, std::move(store));
    row.textFieldOptions->keyboardType = GroupKeyboardType::number;
    row.textFieldOptions->inputFormatters = {digitsOnly()};
    rows_.append(std::move(row));
}

void OutboundRows::number(const char* key, std::optional<qint64>& field, Options o)
{
    auto* f = &field;
    digitRow(key, field ? QString::number(*field) : QString(), o,
             [f](const QString& t) { *f = OutboundNumbers::parseInteger(t); });
}

void OutboundRows::number(const char* key, std::optional<JsonNumber>& field, Options o)
{
    auto* f = &field;
    digitRow(key, field ? numberText(*field) : QString(), o,
             [f](const QString& t) { *f = OutboundNumbers::parseNumber(t); });
}

void OutboundRows::range(const char* key, std::optional<QString>& field, Options o)
{
    auto* f = &field;
    rows_.append(textRow(key, field.value_or(QString()), o, [f](const QString& t) {
        if (OutboundNumbers::isAcceptedRange(t))
            *f = t;
    }));
}

void OutboundRows::numberList(const char* key, std::optional<ReservedBytes>& field, Options o)
{
    auto* f = &field;
    QStringList shown;
    if (field)
        for (const qint64 v : *field)
            shown << QString::number(v);
    rows_.append(textRow(key, shown.join(QLatin1Char(',')), o, [f](const QString& t) {
        if (auto values = OutboundNumbers::parseIntegerList(t))
            *f = ReservedBytes(*values);
    }));
}

void OutboundRows::flag(const char* key, std::optional<bool>& field, Options o)
{
    auto* f = &field;
    auto row = std::make_shared<GroupItemSwitchOptions>();
    row->name = QString::fromLatin1(key);
    row->switchValue = field.value_or(false);
    if (active(o))
        row->onSwitch = GroupCallbacks::now<bool>([f](bool on) { *f = on; });
    GroupItemOptions out;
    out.switchOptions = std::move(row);
    rows_.append(std::move(out));
}

void OutboundRows::choice(const char* key, QString& field, const QStringList& choices, Options o)
{
    auto* f = &field;
    rows_.append(pickRow(key, field, choices, o, [f](const QString& t) { *f = t; }));
}

void OutboundRows::listRow(const char* key, const Options& o, std::function<QStringList()> load,
                           std::function<void(const QStringList&)> store)
{
    const PageContext page = c_.page;
    const std::shared_ptr<const void> owner = c_.owner;
    const QString name = QString::fromLatin1(key);
    const bool masked = o.masked;
    rows_.append(pushRow(key, o, [page, owner, name, masked, load, store]() {
        return editList(page, name, std::make_shared<QStringList>(load()), masked, store, owner);
    }));
}

void OutboundRows::subFormRow(const char* key, const Options& o, std::function<GroupScreen::Provider()> open)
{
    const PageContext page = c_.page;
    const QString name = QString::fromLatin1(key);
    rows_.append(pushRow(key, o, [page, name, open]() { return openSubPage(page, name, open()); }));
}

void OutboundRows::listMap(const char* key, std::optional<TextListMap>& field, Options o)
{
    auto* f = &field;
    const PageContext page = c_.page;
    const std::shared_ptr<const void> owner = c_.owner;
    const QString name = QString::fromLatin1(key);
    rows_.append(pushRow(key, o, [page, owner, name, f]() {
        if (!*f)
            f->emplace();
        auto pairs = std::make_shared<QList<MapStringAndListPair>>();
        for (const auto& [header, values] : **f)
            pairs->append({header, std::make_shared<QStringList>(values)});
        return editListMap(page, name, pairs, f, owner);
    }));
}

void OutboundRows::stringMap(const char* key, std::optional<TextMap>& field, Options o)
{
    auto* f = &field;
    const PageContext page = c_.page;
    const std::shared_ptr<const void> owner = c_.owner;
    const QString name = QString::fromLatin1(key);
    rows_.append(pushRow(key, o, [page, owner, name, f]() {
        if (!*f)
            f->emplace();
        auto pairs = std::make_shared<QList<std::pair<QString, QString>>>(**f);
        return editStringMap(page, name, pairs, f, owner);
    }));
}

GroupItem OutboundRows::card() const
{
    GroupItem card;
    card.height = 46;
    card.options = rows_;
    return card;
}
