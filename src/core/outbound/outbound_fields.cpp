#include "core/outbound/outbound_fields.h"

#include "foundation/event_registry.h"
#include "foundation/log.h"

namespace {

EventRegistry<const QString&>& warningListeners()
{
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
