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

// The editor forms of one outbound: every option object of the outbound model has a form that shows its
// fields as option-page rows labelled with their configuration keys and writes each edit into the
// object at once. A nested object (TLS, transport, multiplex...) has a page of its own, opened from a
// row of its parent's form.
//
// The forms hold raw pointers into the edited outbound; `owner` keeps it alive for as long as any page
// or row callback of the forms may run.
struct OutboundFormContext {
    PageContext page;
    GroupScreen::Refresh refresh;
    std::shared_ptr<const void> owner;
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
Groups build(SingboxOutboundServerOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundTLSOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundUtlsOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundRealityOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundECHOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundTLSTricksOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundTLSFragmentOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundUDPOverTCPOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundTurnRelayOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundMultiplexOptions& o, const OutboundFormContext& c);

Groups build(SingboxOutboundTransportOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundTransportWSOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundTransportGRPCOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundTransportHTTPOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundTransportHttpUpgradeOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundTransportXHttpBaseOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundTransportXHttpOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundTransportXHttpOptionsXmux& o, const OutboundFormContext& c);
Groups build(SingboxOutboundTransportXHttpDownloadOptions& o, const OutboundFormContext& c);

Groups build(SingboxOutboundSocksOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundHTTPOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundShadowsocksOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundShadowsocksROptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundShadowTLSOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundHysteriaOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundHysteria2Options& o, const OutboundFormContext& c);
Groups build(SingboxOutboundObfsHysteria2Options& o, const OutboundFormContext& c);
Groups build(SingboxOutboundTrojanOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundVLESSOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundVMessOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundWireGuardOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundTUICOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundTorOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundSSHOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundAnyTlsOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundMieruOptions& o, const OutboundFormContext& c);
Groups build(SingboxOutboundNaiveOptions& o, const OutboundFormContext& c);

// The cards of the outbound's first protocol slot that is set, in the order socks, http, shadowsocks,
// shadowsocksr, shadowtls, hysteria, hysteria2, trojan, vless, vmess, wireguard, tuic, tor, ssh, anytls,
// mieru, naive; none when no slot is set.
Groups build(SingboxOutboundOptions& o, const OutboundFormContext& c);

// A page provider over `object` (which `owner` keeps alive): the object's form, built anew on every
// draw of the page.
template <typename T>
GroupScreen::Provider provider(T* object, std::shared_ptr<const void> owner);

QCoro::Task<Groups> ready(Groups groups);

// The choices of entry `key` of a class's attribute map; none when it has no such entry.
QStringList choicesOf(const TextListMap& attributes, const char* key);

}  // namespace OutboundForms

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

// The rows of one card, in the patterns every form is made of. Each method appends one row bound to a
// field of an object inside the edited outbound.
class OutboundRows {
public:
    using Options = OutboundRowOptions;

    explicit OutboundRows(const OutboundFormContext& context) : c_(context) {}

    // The enable switch of the form: guarded switch, choice and push rows react only while it is on,
    // guarded text fields are read-only while it is off; unset counts as off.
    void guardWith(const std::optional<bool>& enabled) { active_ = enabled.value_or(false); }

    template <typename F>
    void string(const char* key, std::optional<F>& field, Options o = {});
    void string(const char* key, QString& field, Options o = {});
    void number(const char* key, std::optional<qint64>& field, Options o = {});
    // A number of either kind: beyond the 64-bit range the digits are kept as a real number.
    void number(const char* key, std::optional<JsonNumber>& field, Options o = {});
    void range(const char* key, std::optional<QString>& field, Options o = {});
    void numberList(const char* key, std::optional<ReservedBytes>& field, Options o = {});
    void flag(const char* key, std::optional<bool>& field, Options o = {});
    template <typename F>
    void choice(const char* key, std::optional<F>& field, const QStringList& choices, Options o = {});
    void choice(const char* key, QString& field, const QStringList& choices, Options o = {});
    template <typename L>
    void list(const char* key, std::optional<L>& field, Options o = {},
              QStringList (*afterClose)(QStringList) = nullptr);
    template <typename T>
    void subForm(const char* key, std::optional<T>& field, Options o = {});
    void listMap(const char* key, std::optional<TextListMap>& field, Options o = {});
    void stringMap(const char* key, std::optional<TextMap>& field, Options o = {});

    // A row built by the form itself.
    void add(GroupItemOptions row) { rows_.append(std::move(row)); }
    bool active(const Options& o) const { return !o.guarded || active_; }
    const OutboundFormContext& context() const { return c_; }

    // The card: no title, rows 46 high, in the order they were added.
    GroupItem card() const;

private:
    GroupItemOptions textRow(const char* key, const QString& text, const Options& o,
                             std::function<void(const QString&)> store);
    void digitRow(const char* key, const QString& text, const Options& o,
                  std::function<void(const QString&)> store);
    GroupItemOptions pickRow(const char* key, const QString& value, const QStringList& choices,
                             const Options& o, std::function<void(const QString&)> store);
    GroupItemOptions pushRow(const char* key, const Options& o, GroupCallback<> onPush);
    void listRow(const char* key, const Options& o, std::function<QStringList()> load,
                 std::function<void(const QStringList&)> store);
    void subFormRow(const char* key, const Options& o, std::function<GroupScreen::Provider()> open);

    OutboundFormContext c_;
    bool active_ = true;
    QList<GroupItemOptions> rows_;
};

template <typename T>
GroupScreen::Provider OutboundForms::provider(T* object, std::shared_ptr<const void> owner)
{
    return [object, owner](PageContext page, GroupScreen::Refresh refresh) {
        return ready(build(*object, OutboundFormContext{page, std::move(refresh), owner}));
    };
}

template <typename F>
void OutboundRows::string(const char* key, std::optional<F>& field, Options o)
{
    auto* f = &field;
    rows_.append(textRow(key, field ? QString(*field) : QString(), o, [f](const QString& t) { *f = F(t); }));
}

template <typename F>
void OutboundRows::choice(const char* key, std::optional<F>& field, const QStringList& choices, Options o)
{
    auto* f = &field;
    rows_.append(
        pickRow(key, field ? QString(*field) : QString(), choices, o, [f](const QString& t) { *f = F(t); }));
}

template <typename L>
void OutboundRows::list(const char* key, std::optional<L>& field, Options o,
                        QStringList (*afterClose)(QStringList))
{
    auto* f = &field;
    // The list exists from the first tap on, also when the editor adds nothing; the field keeps its own
    // form (a text read as a one-item list stays a text while it holds one item).
    listRow(
        key, o,
        [f] {
            if (!*f)
                f->emplace();
            return QStringList(**f);
        },
        [f, afterClose](const QStringList& edited) {
            if (!*f)
                f->emplace();
            static_cast<QStringList&>(**f) = afterClose ? afterClose(edited) : edited;
        });
}

template <typename T>
void OutboundRows::subForm(const char* key, std::optional<T>& field, Options o)
{
    auto* f = &field;
    const std::shared_ptr<const void> owner = c_.owner;
    subFormRow(key, o, [f, owner]() {
        // An absent object is created with every field unset and stays attached after the page closes.
        if (!*f)
            f->emplace();
        return OutboundForms::provider(&**f, owner);
    });
}
