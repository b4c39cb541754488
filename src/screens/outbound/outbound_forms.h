#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "core/outbound/singbox_outbound_options.h"
#include "settings_kit/group_item.h"
#include "settings_kit/group_screen.h"
#include "ui/page_context.h"

class Translations;

// The editor forms of one outbound: every option object of the outbound model has a form that shows its
// fields as option-page rows named after their configuration keys (see `OutboundForms::fieldName`). A nested
// object (TLS, transport, multiplex...) has a page of its own, opened from a row of its parent's form.
//
// The forms never hold the record: a form is drawn over a binding of its object into the mapper of the
// outbound's protocol part (see `OutboundMapper`), and every row edit goes through the mapper, which
// stores the part into the record at once. `owner` holds the record; once it is gone, edits are
// dropped.
struct OutboundFormContext {
    PageContext page;
    GroupScreen::Refresh refresh;
    std::shared_ptr<const void> owner;
};

// How a form reaches one object inside its mapper's protocol part: `reach` finds it (creating an absent
// nested object with every field unset, as its page does on opening), `commit` stores the part into
// the record after an edit.
template <typename T>
class OutboundBinding {
public:
    OutboundBinding(std::function<T&()> reach, std::function<void()> commit)
        : reach_(std::move(reach)), commit_(std::move(commit))
    {
    }

    const T& operator*() const { return reach_(); }
    const T* operator->() const { return &reach_(); }

    // Changes the object and stores the part.
    template <typename Change>
    void edit(Change&& change) const
    {
        change(reach_());
        commit_();
    }

    // The nested object in `member`; it is created (and stored) when first reached.
    template <typename C, typename S>
    OutboundBinding<S> sub(std::optional<S> C::*member) const
    {
        static_assert(std::is_base_of_v<C, T>);
        auto reach = reach_;
        auto commit = commit_;
        return OutboundBinding<S>(
            [reach, member]() -> S& {
                std::optional<S>& slot = static_cast<C&>(reach()).*member;
                if (!slot)
                    slot.emplace();
                return *slot;
            },
            commit);
    }

    // The same object seen as one of its bases.
    template <typename B>
    OutboundBinding<B> as() const
    {
        static_assert(std::is_base_of_v<B, T>);
        auto reach = reach_;
        return OutboundBinding<B>([reach]() -> B& { return reach(); }, commit_);
    }

private:
    std::function<T&()> reach_;
    std::function<void()> commit_;
};

// How the number, range and number-list rows read what is typed.
namespace OutboundNumbers {
// Decimal digits, or hexadecimal after 0x or 0X, with an optional sign and white space around them,
// within the signed 64-bit range; anything else (the empty text too) is none.
std::optional<qint64> parseInteger(const QString& text);
// An integer as above; a digit string beyond the 64-bit range as the nearest real number.
std::optional<JsonNumber> parseNumber(const QString& text);
// One or two parts split at "-" must each be an integer; three or more parts are taken as they are.
bool isAcceptedRange(const QString& text);
// Every part split at "," an integer once trimmed; none when any is not.
std::optional<QList<qint64>> parseIntegerList(const QString& text);
// "\r" becomes "\n", then each pair of line feeds one (scanning from the start, without overlap).
QString normaliseLineEnds(QString text);
}  // namespace OutboundNumbers

namespace OutboundForms {

using Groups = QList<GroupItem>;

// One form per option class. Protocol forms (and the TURN relay's) answer the server card and their
// own card; nested forms answer one card (the XHTTP transport two).
Groups build(OutboundBinding<SingboxOutboundServerOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundTLSOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundUtlsOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundRealityOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundECHOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundTLSTricksOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundTLSFragmentOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundUDPOverTCPOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundTurnRelayOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundMultiplexOptions> o, const OutboundFormContext& c);

Groups build(OutboundBinding<SingboxOutboundTransportOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundTransportWSOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundTransportGRPCOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundTransportHTTPOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundTransportHttpUpgradeOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundTransportXHttpBaseOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundTransportXHttpOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundTransportXHttpOptionsXmux> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundTransportXHttpDownloadOptions> o, const OutboundFormContext& c);

Groups build(OutboundBinding<SingboxOutboundSocksOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundHTTPOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundShadowsocksOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundShadowsocksROptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundShadowTLSOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundHysteriaOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundHysteria2Options> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundObfsHysteria2Options> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundTrojanOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundVLESSOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundVMessOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundWireGuardOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundTUICOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundTorOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundSSHOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundAnyTlsOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundMieruOptions> o, const OutboundFormContext& c);
Groups build(OutboundBinding<SingboxOutboundNaiveOptions> o, const OutboundFormContext& c);

// The cards of the outbound's protocol part (see `OutboundMapper::load`), drawn over a mapper loaded
// from `o`; none when no slot is set. Edits are stored into `o` at once.
Groups build(SingboxOutboundOptions& o, const OutboundFormContext& c);

// A page provider over the bound object: the object's form, built anew on every draw of the page.
template <typename T>
GroupScreen::Provider provider(OutboundBinding<T> object);

QCoro::Task<Groups> ready(Groups groups);

// The choices of entry `key` of a class's attribute map; none when it has no such entry.
QStringList choicesOf(const TextListMap& attributes, const char* key);
// The name a row shows for the configuration key of its field, in the user's language; a key the tables
// do not name (a tuning knob known by its key alone) is shown as the configuration writes it.
QString fieldName(const Translations& texts, const QString& key);

}  // namespace OutboundForms

// The mapper of an outbound's protocol part, the one way the forms read and change an outbound: it
// loads the part from the record, draws the part's form over its own copy, answers the part's first
// missing required field, and stores the part into the record (at once after every edit). The
// editor saves the record with `toJsonOver(stored)`; the mapper never touches the other keys of the
// record (tag, type, dialer...).
class OutboundMapper {
public:
    virtual ~OutboundMapper() = default;

    // A mapper over the first protocol slot of `record` that is set, in the order socks, http,
    // shadowsocks, shadowsocksr, shadowtls, hysteria, hysteria2, trojan, vless, vmess, wireguard, tuic,
    // tor, ssh, anytls, mieru, naive; none when no slot is set. `owner` holds `record`.
    static std::shared_ptr<OutboundMapper> load(SingboxOutboundOptions& record,
                                                std::weak_ptr<const void> owner);

    // The server card followed by the protocol's own card.
    virtual OutboundForms::Groups rows(const OutboundFormContext& c) = 0;
    // The first required field the part lacks: the server and port, then the protocol's own.
    virtual std::optional<QString> required() const = 0;
    virtual void store(SingboxOutboundOptions& record) const = 0;
};

// How one row of a form is drawn beyond its pattern.
struct OutboundRowOptions {
    std::optional<QString> hint;
    // Guarded by the form's enable switch (see `guardWith`).
    bool guarded = false;
    // Obscured text (secrets); for list rows, entries shown and typed hidden.
    bool masked = false;
    // What a choice row shows while its field is the empty text.
    QString emptyShows;
};

// The rows of one card: the switch guard, the rows drawn by hand and the row shapes; the field-bound
// patterns are in `OutboundRows`.
class OutboundRowsBase {
public:
    using Options = OutboundRowOptions;

    explicit OutboundRowsBase(const OutboundFormContext& context) : c_(context) {}

    // The enable switch of the form: guarded switch, choice and push rows react only while it is on,
    // guarded text fields are read-only while it is off; unset counts as off.
    void guardWith(const std::optional<bool>& enabled) { active_ = enabled.value_or(false); }

    // A row built by the form itself.
    void add(GroupItemOptions row) { rows_.append(std::move(row)); }
    bool active(const Options& o) const { return !o.guarded || active_; }
    const OutboundFormContext& context() const { return c_; }
    // The row's name for the field `key`.
    QString fieldName(const char* key) const;

    // The card: no title, rows 46 high, in the order they were added.
    GroupItem card() const;

protected:
    using Store = std::function<void(const QString&)>;
    static QString numberShown(const std::optional<qint64>& v);
    static QString numberShown(const std::optional<JsonNumber>& v);
    static QString numberListShown(const std::optional<ReservedBytes>& v);

    GroupItemOptions textRow(const char* key, const QString& text, const Options& o, Store store);
    void digitRow(const char* key, const QString& text, const Options& o, Store store);
    GroupItemOptions pickRow(const char* key, const QString& value, const QStringList& choices,
                             const Options& o, Store store);
    void switchRow(const char* key, bool on, const Options& o, std::function<void(bool)> store);
    GroupItemOptions pushRow(const char* key, const Options& o, GroupCallback<> onPush);
    void listRow(const char* key, const Options& o, std::function<QStringList()> load,
                 std::function<void(const QStringList&)> store);
    void subFormRow(const char* key, const Options& o, std::function<GroupScreen::Provider()> open);
    void listMapRow(const char* key, const Options& o, std::function<TextListMap()> load,
                    std::function<void(TextListMap)> store);
    void stringMapRow(const char* key, const Options& o, std::function<TextMap()> load,
                      std::function<void(TextMap)> store);

    OutboundFormContext c_;
    bool active_ = true;
    QList<GroupItemOptions> rows_;
};

// The rows of one card, in the patterns every form is made of. Each method appends one row bound to a
// field (a member of `T` or of one of its bases) of the bound object; the row shows the field as it is
// now and changes it only through the binding.
template <typename T>
class OutboundRows : public OutboundRowsBase {
public:
    OutboundRows(const OutboundFormContext& context, OutboundBinding<T> object)
        : OutboundRowsBase(context), o_(std::move(object))
    {
    }

    template <typename C, typename F>
    void string(const char* key, std::optional<F> C::*m, Options o = {})
    {
        const std::optional<F>& v = field(m);
        rows_.append(textRow(key, v ? QString(*v) : QString(), o,
                             setter<C>(m, [](const QString& t) { return std::optional<F>(F(t)); })));
    }
    template <typename C>
    void string(const char* key, QString C::*m, Options o = {})
    {
        rows_.append(textRow(key, field(m), o, setter<C>(m, [](const QString& t) { return t; })));
    }
    template <typename C>
    void number(const char* key, std::optional<qint64> C::*m, Options o = {})
    {
        digitRow(key, numberShown(field(m)), o, setter<C>(m, &OutboundNumbers::parseInteger));
    }
    // A number of either kind: beyond the 64-bit range the digits are kept as a real number.
    template <typename C>
    void number(const char* key, std::optional<JsonNumber> C::*m, Options o = {})
    {
        digitRow(key, numberShown(field(m)), o, setter<C>(m, &OutboundNumbers::parseNumber));
    }
    // Text that is no accepted range is not taken.
    template <typename C>
    void range(const char* key, std::optional<QString> C::*m, Options o = {})
    {
        rows_.append(textRow(key, field(m).value_or(QString()), o, [b = o_, m](const QString& t) {
            if (OutboundNumbers::isAcceptedRange(t))
                b.edit([&](T& x) { static_cast<C&>(x).*m = t; });
        }));
    }
    template <typename C>
    void numberList(const char* key, std::optional<ReservedBytes> C::*m, Options o = {})
    {
        rows_.append(textRow(key, numberListShown(field(m)), o, [b = o_, m](const QString& t) {
            if (auto values = OutboundNumbers::parseIntegerList(t))
                b.edit([&](T& x) { static_cast<C&>(x).*m = ReservedBytes(*values); });
        }));
    }
    template <typename C>
    void flag(const char* key, std::optional<bool> C::*m, Options o = {})
    {
        switchRow(key, field(m).value_or(false), o,
                  [b = o_, m](bool on) { b.edit([&](T& x) { static_cast<C&>(x).*m = on; }); });
    }
    template <typename C, typename F>
    void choice(const char* key, std::optional<F> C::*m, const QStringList& choices, Options o = {})
    {
        const std::optional<F>& v = field(m);
        rows_.append(pickRow(key, v ? QString(*v) : QString(), choices, o,
                             setter<C>(m, [](const QString& t) { return std::optional<F>(F(t)); })));
    }
    template <typename C>
    void choice(const char* key, QString C::*m, const QStringList& choices, Options o = {})
    {
        rows_.append(pickRow(key, field(m), choices, o, setter<C>(m, [](const QString& t) { return t; })));
    }
    // The list exists from the first tap on, also when the editor adds nothing; the field keeps its own
    // form (a text read as a one-item list stays a text while it holds one item).
    template <typename C, typename L>
    void list(const char* key, std::optional<L> C::*m, Options o = {},
              QStringList (*afterClose)(QStringList) = nullptr)
    {
        const OutboundBinding<T> b = o_;
        listRow(
            key, o,
            [b, m] {
                QStringList shown;
                b.edit([&](T& x) { shown = QStringList(present(x, m)); });
                return shown;
            },
            [b, m, afterClose](const QStringList& edited) {
                b.edit([&](T& x) {
                    static_cast<QStringList&>(present(x, m)) = afterClose ? afterClose(edited) : edited;
                });
            });
    }
    // An absent object is created with every field unset and stays attached after the page closes.
    template <typename C, typename S>
    void subForm(const char* key, std::optional<S> C::*m, Options o = {})
    {
        const OutboundBinding<T> b = o_;
        subFormRow(key, o, [b, m]() {
            OutboundBinding<S> nested = b.sub(m);
            nested.edit([](S&) {});
            return OutboundForms::provider(nested);
        });
    }
    template <typename C>
    void listMap(const char* key, std::optional<TextListMap> C::*m, Options o = {})
    {
        listMapRow(key, o, loader<C>(m), setter<C>(m, [](TextListMap v) { return std::optional(v); }));
    }
    template <typename C>
    void stringMap(const char* key, std::optional<TextMap> C::*m, Options o = {})
    {
        stringMapRow(key, o, loader<C>(m), setter<C>(m, [](TextMap v) { return std::optional(v); }));
    }

private:
    template <typename M, typename C>
    const M& field(M C::*m) const
    {
        return static_cast<const C&>(*o_).*m;
    }
    // Stores what `convert` makes of the row's value into the field.
    template <typename C, typename M, typename Convert>
    auto setter(M C::*m, Convert convert) const
    {
        return [b = o_, m, convert](auto value) {
            b.edit([&](T& x) { static_cast<C&>(x).*m = convert(value); });
        };
    }
    // The map row's entries; the map exists from the first tap on.
    template <typename C, typename V>
    std::function<V()> loader(std::optional<V> C::*m) const
    {
        return [b = o_, m] {
            V shown;
            b.edit([&](T& x) { shown = present(x, m); });
            return shown;
        };
    }
    // The field's value, created empty when it is unset.
    template <typename C, typename V>
    static V& present(T& x, std::optional<V> C::*m)
    {
        std::optional<V>& f = static_cast<C&>(x).*m;
        if (!f)
            f.emplace();
        return *f;
    }

    OutboundBinding<T> o_;
};

template <typename T>
GroupScreen::Provider OutboundForms::provider(OutboundBinding<T> object)
{
    return [object](PageContext page, GroupScreen::Refresh refresh) {
        return ready(build(object, OutboundFormContext{page, std::move(refresh), {}}));
    };
}
