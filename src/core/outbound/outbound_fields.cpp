/*
 * Lays the JSON written from an edited record over the JSON it was stored as, so that keys outside
 * the known set survive the edit. The overlay asks an OutboundKnownKeys table which keys the
 * record owns and recurses through the nested tables of its entries. The other functions merge
 * maps, test for blank values and pass warnings to the log and then to registered listeners.
 */
#include "core/outbound/outbound_fields.h"

#include "foundation/event_registry.h"
#include "foundation/log.h"

namespace {

EventRegistry<const QString&>& warningListeners()
{
    // Built on the first call and then shared, so warn and the two listener functions work on one
    // registry.
    static EventRegistry<const QString&> listeners;
    return listeners;
}

}  // namespace

bool OutboundRecord::isNull(const Json& value)
{
    return value.is_null();
}

namespace OutboundFields {

bool isBlank(const Json& v)
{
    if (v.is_string())
        return v.get_ref<const std::string&>().empty();
    return (v.is_object() || v.is_array()) && v.empty();
}

void merge(Json& into, Json&& from)
{
    // Only the top level is merged: an object found under the same key in both maps is replaced
    // whole, not combined.
    for (auto it = from.begin(); it != from.end(); ++it)
        into[it.key()] = std::move(it.value());
}

void warn(const QString& text)
{
    Log::w(text);
    warningListeners().fire(text);
}

int addWarningListenerForTest(std::function<void(const QString&)> listener)
{
    return warningListeners().add(std::move(listener));
}

void removeWarningListenerForTest(int id)
{
    warningListeners().remove(id);
}

}  // namespace OutboundFields

OutboundKnownKeys::OutboundKnownKeys(std::initializer_list<Entry> entries)
{
    for (const Entry& e : entries)
        add(e);
}

void OutboundKnownKeys::add(const OutboundKnownKeys& other)
{
    for (const Entry& e : other.entries_)
        add(e);
}

void OutboundKnownKeys::add(Entry entry)
{
    for (Entry& e : entries_) {
        if (e.key == entry.key) {
            // "obfs" is a text in one protocol and an object in another: the object's keys count.
            if (!e.nested)
                e.nested = entry.nested;
            return;
        }
    }
    entries_.append(std::move(entry));
}

const OutboundKnownKeys::Entry* OutboundKnownKeys::find(const std::string& key) const
{
    // The pointer leads into entries_, so a later add may invalidate it.
    for (const Entry& e : entries_)
        if (e.key == key)
            return &e;
    return nullptr;
}

namespace {

bool isSwitchedOff(const Json& value)
{
    if (value.is_boolean())
        return !value.get<bool>();
    if (!value.is_object())
        return false;
    const auto enabled = value.find("enabled");
    // An object without "enabled", even {}, counts as switched off.
    return enabled == value.end() || *enabled != true;
}

}  // namespace

Json OutboundKnownKeys::overlay(const Json& stored, const Json& written, const OutboundKnownKeys& keys,
                                const Json* untouched)
{
    if (!stored.is_object() || !written.is_object())
        return written;
    if (untouched && !untouched->is_object())
        untouched = nullptr;
    Json out = Json::object();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        const Entry* known = keys.find(it.key());
        if (!known) {
            out[it.key()] = it.value();
            continue;
        }
        const auto w = written.find(it.key());
        const auto u = untouched ? untouched->find(it.key()) : Json::const_iterator();
        const bool inUntouched = untouched && u != untouched->end();
        // A known key missing from written was removed by the edit and is dropped. The exception
        // is a switched-off value that untouched lacks too: a stored {"enabled": false} then
        // stays.
        if (w == written.end()) {
            if (untouched && !inUntouched && isSwitchedOff(*it))
                out[it.key()] = it.value();
            continue;
        }
        if (inUntouched && *u == *w) {
            // Not edited: the value stays in the form it was stored in ("Host": "x", not ["x"]).
            out[it.key()] = it.value();
        } else if (known->nested && it->is_object() && w->is_object()) {
            out[it.key()] = overlay(*it, *w, *known->nested, inUntouched ? &*u : nullptr);
        } else if (known->nested && it->is_array() && w->is_array()) {
            Json list = Json::array();
            // Items pair up by index and written sets the length: three stored items and two
            // written ones give two, and items past the stored end are copied as written.
            for (size_t i = 0; i < w->size(); ++i) {
                const Json* same = inUntouched && u->is_array() && i < u->size() ? &(*u)[i] : nullptr;
                list.push_back(i < it->size() ? overlay((*it)[i], (*w)[i], *known->nested, same) : (*w)[i]);
            }
            out[it.key()] = std::move(list);
        } else {
            out[it.key()] = *w;
        }
    }
    for (auto it = written.begin(); it != written.end(); ++it) {
        if (stored.contains(it.key()))
            continue;
        // A default the model writes for the stored map too was not set by the edit.
        const bool defaulted =
            untouched && untouched->contains(it.key()) && (*untouched)[it.key()] == it.value();
        // With untouched {"a": 1} and no "a" stored, a written 1 is left out and a written 2 is
        // added.
        if (!defaulted)
            out[it.key()] = it.value();
    }
    return out;
}
