#pragma once

#include "foundation/compact_object.h"
#include "foundation/json_utils.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

// One server of a profile. The raw outbound map is what gets written back, so the fields that mirror one of
// its keys are private and change only through setters that update the raw map in the same step: no
// writer can move one and leave the other behind.
class ProxyConfig {
public:
    ProxyConfig() = default;

    // Takes the map as the raw map and reads the fields from it. A value of the wrong JSON type under a
    // known key throws and leaves the record as it was; a null map changes nothing.
    void fromJson(const Json& map);
    void fromJson(Json&& map);
    Json toJson() const;
    // What `fromJson` makes of the map an import has just printed into `outbound`, with "groupid" set
    // last to `groupid`: `type`, `tag` and `attach` are the texts the map holds under those keys, and
    // `server` the one it most likely holds under "server". The record keeps those texts and `groupid`
    // as they are, so the servers of a large list share them rather than holding a copy each. Throws
    // as `fromJson` does. With `storeTextSize`, also sets it to what `appendStoreText` appends for the
    // record at `indent`, counted from the object's entries as they are (only values that nest are
    // read through, and those only where they were printed without their shape) rather than from the
    // finished text.
    static std::shared_ptr<ProxyConfig> ofMadeText(CompactObject& outbound, const QString& groupid,
                                                   const QString& type, const QString& tag,
                                                   const QString& attach, const QString& server,
                                                   qsizetype* storeTextSize = nullptr, int indent = 0);

    // What a save writes of the record, taken on the thread that owns it; the text can then be made on
    // any thread, while the record goes on changing.
    struct StoreForm {
        QString own[5];  // groupid, attach, latency, outlet_ip, outlet_region
        QString type;
        QString tag;
        QByteArray raw;  // compact text; empty without a raw map
    };
    StoreForm storeForm() const;
    // Appends `toJson()` as the two-space indented writer prints it with the map at `indent` blanks.
    static void appendStoreText(QByteArray& out, const StoreForm& form, int indent);
    // The bytes `appendStoreText` appends.
    static qsizetype storeTextSize(const StoreForm& form, int indent);
    // Every field copied; the raw map is shared with the source.
    std::shared_ptr<ProxyConfig> clone() const;

    // Same group id, type, tag, server and port.
    bool isSame(const ProxyConfig& other) const;
    bool operator==(const ProxyConfig& other) const { return this == &other || isSame(other); }
    quint64 hashCode() const;
    QString getShowType() const;

    const QString& type() const { return type_; }
    const QString& tag() const { return tag_; }
    // Grows whenever a record's tag may have changed in place, so an index of tags can tell it is old.
    static quint64 tagGeneration() { return tagGeneration_.load(std::memory_order_acquire); }
    const QString& server() const { return server_; }
    qint64 server_port() const { return server_port_; }
    const QString& groupid() const { return groupid_; }
    const QString& attach() const { return attach_; }
    const QString& latency() const { return latency_; }
    const QString& outlet_ip() const { return outlet_ip_; }
    const QString& outlet_region() const { return outlet_region_; }
    qint64 index() const { return index_; }
    // The outbound map as read or produced; none for records built in code. It is kept as compact text
    // and each call parses a fresh map: hold the pointer while using the map, and change it only through
    // the setters.
    std::shared_ptr<const Json> raw() const;
    // The same map parsed for the caller alone, null without one: a road that changes its own copy of
    // the map takes it here, once, rather than copying what `raw()` gives.
    Json rawMap() const;
    // The compact text the map is kept as, empty without one.
    QByteArray rawText() const { return raw_ ? raw_->text : QByteArray(); }
    bool hasRaw() const { return raw_ != nullptr; }
    // One top-level value of the raw map, parsed without the rest; null when absent or without a map.
    Json rawValue(const char* key) const;

    void setType(const QString& value);
    void setTag(const QString& value);
    void setServer(const QString& value);
    void setServerPort(qint64 value);
    void setGroupid(const QString& value);
    void setAttach(const QString& value);
    void setLatency(const QString& value);
    void setOutletIp(const QString& value);
    void setOutletRegion(const QString& value);
    void setIndex(qint64 value) { index_ = value; }
    // An older stored form read as today's: only the fields change, the raw map keeps what is stored,
    // so the file keeps that form and every later load converts it the same way.
    void convertLoaded(const QString& type, const QString& groupid, const QString& tag);
    // The texts many servers of one list hold alike (type, latency, outlet address and region) made one
    // shared copy each through `seen`, which keeps the first of every value: a large profile read from
    // its store otherwise holds them once per server, a tenth of its memory.
    void shareTexts(QSet<QString>& seen);

private:
    friend struct ProxyConfigFields;
    void setRawKey(const char* key, const Json& value);
    void setRawKey(const char* key, const QString& value);
    // The same for a key an outbound may lack (a tor outbound has no server): an empty value does not
    // bring the key into a raw map that has none.
    void setOptionalRawKey(const char* key, const Json& value, bool empty);

    QString type_;
    QString tag_;
    static std::atomic<quint64> tagGeneration_;
    static void tagChanged() { tagGeneration_.fetch_add(1, std::memory_order_acq_rel); }
    qint64 index_ = 0;
    QString server_;
    qint64 server_port_ = 0;
    QString groupid_;
    QString attach_;
    QString latency_;
    QString outlet_ip_;
    QString outlet_region_;
    // Shared by clones, as the map itself would be: a change through one is seen by all.
    struct RawText {
        QByteArray text;
    };
    std::shared_ptr<RawText> raw_;
};

using ProxyConfigPtr = std::shared_ptr<ProxyConfig>;

size_t qHash(const ProxyConfig& config, size_t seed = 0);
