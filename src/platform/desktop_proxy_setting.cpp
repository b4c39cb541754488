/*
 * Points the desktop's own proxy setting at a host and port and later puts the user's values back,
 * by running the command-line tools of GNOME or KDE Plasma. The base class holds the procedure:
 * apply reads the present values, saves them beside those it is about to write, then writes;
 * restore compares saved, written and present values key by key. The two desktop classes supply
 * the keys, their text forms and the tool calls. The save file links the two steps and outlives
 * the process, so it must be written before the first key changes.
 */
#include "platform/desktop_proxy_setting.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>

#include "platform/gvariant_text.h"

namespace {

// Limit for one tool run, during which the calling thread blocks. Each key read or written is a
// run of its own, so the waits of one switch add up.
constexpr int kToolLimitMs = 5000;

using ToolRun = DesktopProxySetting::ToolRun;

// A run counts as ok only when the tool ended in time, normally and with exit code 0. Callers that
// look at the error alone rely on it being empty exactly then.
ToolRun runTool(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    ToolRun run;
    if (!p.waitForFinished(kToolLimitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // Still running here means that the time limit passed.
        if (p.state() != QProcess::NotRunning)
            p.kill();
        // The program's name in front keeps the error non-empty even when the tool wrote nothing
        // to its error output; writeAll takes an empty error for success.
        run.error = program + QStringLiteral(": ") +
                    (p.error() == QProcess::FailedToStart
                         ? p.errorString()
                         : QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
        return run;
    }
    run.ok = true;
    // Trimmed because the tools end their output with a newline, which would break the exact
    // comparisons in pointsAt and restore.
    run.out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return run;
}

// Returns the error text, empty on success. QSaveFile writes to a temporary file and replaces the
// old save on commit, so a failure midway leaves the earlier save whole.
QString writeSave(const QString& path, const QJsonObject& values)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return f.errorString();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(QJsonDocument(values).toJson());
    // A write that failed earlier makes commit fail too, so this one check covers both.
    return f.commit() ? QString() : f.errorString();
}

// A missing, unreadable or malformed file all give nothing, and the callers go on as if there were
// no save: apply reads every key afresh, restore just switches the proxy off.
std::optional<QJsonObject> readSave(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    return doc.isObject() ? std::optional(doc.object()) : std::nullopt;
}

// A save holds the values before ("before"), the values the program wrote ("written") and where it
// pointed them ("host", "port"). An older save held the values before alone.
QJsonObject savedBefore(const QJsonObject& save)
{
    return save.contains(QLatin1String("before")) ? save.value(QLatin1String("before")).toObject() : save;
}

using KeyValues = DesktopProxySetting::KeyValues;

// Saves the values before with what the program writes now and where it points them.
QString writeOwnSave(const QString& path, const QJsonObject& before, const KeyValues& values,
                     const DesktopProxySetting::Target& target)
{
    // Kept as the exact text handed to the tool, since restore tells an untouched key by comparing
    // this text with what the tool prints.
    QJsonObject written;
    for (const auto& [key, value] : values)
        written.insert(key, value);
    return writeSave(path, {{QStringLiteral("before"), before},
                            {QStringLiteral("written"), written},
                            {QStringLiteral("host"), target.host},
                            {QStringLiteral("port"), target.port}});
}

// ---- bypass entries ----

struct AddressRange {
    quint32 first = 0;
    quint32 last = 0;
};

// "10.*", "172.16.*", "172.2*": a dotted IPv4 prefix ending in a wildcard. A partial last octet stands
// for the values one digit longer ("172.2*" is 172.20 to 172.29), the private ranges these lists name.
std::optional<AddressRange> wildcardRange(const QString& entry)
{
    // Captures up to three whole octets with their dots, then the digits right before the star:
    // "172.2*" gives "172." and "2", "192.168.*" gives "192.168." and nothing. A host pattern such
    // as "*.example.com" does not match and is left to the caller as a name.
    static const QRegularExpression form(QStringLiteral("\\A((?:\\d{1,3}\\.){0,3})(\\d{0,3})\\*\\z"));
    const QRegularExpressionMatch m = form.match(entry);
    if (!m.hasMatch())
        return std::nullopt;
    const QStringList whole = m.captured(1).split(QLatin1Char('.'), Qt::SkipEmptyParts);
    quint32 prefix = 0;
    for (const QString& octet : whole) {
        const uint v = octet.toUInt();
        if (v > 255)
            return std::nullopt;
        prefix = (prefix << 8) | v;
    }
    // The octets not fixed by whole ones, counting the one the star stands in: 3 for "172.2*".
    const int free = 4 - int(whole.size());
    if (free == 0)
        return std::nullopt;
    uint low = 0;
    uint high = 255;
    if (const QString part = m.captured(2); !part.isEmpty()) {
        const uint p = part.toUInt();
        if (p > 255)
            return std::nullopt;
        // One more digit is added where the result still fits an octet: 2 becomes 20 to 29, and 25
        // becomes 250 to 255, cut at the top. For 26 the tenfold is past 255, so the octet is 26
        // itself.
        low = p * 10 > 255 ? p : p * 10;
        high = p * 10 > 255 ? p : std::min(255u, p * 10 + 9);
    }
    const int below = 8 * (free - 1);
    // Computed in 64 bits because a lone "*" has four free octets, and a shift by 32 is undefined
    // on a 32-bit value.
    const quint64 base = quint64(prefix) << (8 * free);
    const quint64 span = below == 0 ? 0 : (quint64(1) << below) - 1;
    return AddressRange{quint32(base | (quint64(low) << below)),
                        quint32(base | (quint64(high) << below) | span)};
}

QString ipv4Text(quint32 a)
{
    return QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 255).arg((a >> 8) & 255).arg(a & 255);
}

// The fewest "a.b.c.d/n" networks that cover the ranges exactly.
QStringList networks(QList<AddressRange> ranges)
{
    // The merge below compares each range with the last merged one alone, which is enough only
    // when the ranges come in order of their first address.
    std::sort(ranges.begin(), ranges.end(),
              [](const AddressRange& a, const AddressRange& b) { return a.first < b.first; });
    QList<AddressRange> merged;
    for (const AddressRange& r : ranges) {
        if (!merged.isEmpty() && quint64(r.first) <= quint64(merged.last().last) + 1)
            merged.last().last = std::max(merged.last().last, r.last);
        else
            merged.append(r);
    }
    QStringList out;
    for (const AddressRange& r : merged) {
        quint64 at = r.first;
        while (at <= r.last) {
            int bits = 32;
            while (bits > 0) {
                const quint64 size = quint64(1) << (33 - bits);
                if (at % size != 0 || at + size - 1 > r.last)
                    break;
                --bits;
            }
            out << ipv4Text(quint32(at)) + QLatin1Char('/') + QString::number(bits);
            at += quint64(1) << (32 - bits);
        }
    }
    return out;
}

// The user's entries come first and in their order; an entry of ours is added only if the same
// text is not there yet.
QStringList mergedWith(const QStringList& own, const QStringList& ours)
{
    QStringList out = own;
    for (const QString& entry : ours)
        if (!out.contains(entry))
            out << entry;
    return out;
}

// The user's list after the program's entries are taken out again: what the program added, and only
// that (entries the user had before stay, entries the user added since stay).
QStringList withoutOurs(const QStringList& now, const QStringList& before, const QStringList& written)
{
    QStringList out;
    for (const QString& entry : now)
        if (before.contains(entry) || !written.contains(entry))
            out << entry;
    return out;
}

// ---- GSettings ----

const QString kGsettings = QStringLiteral("gsettings");
const QString kProxySchema = QStringLiteral("org.gnome.system.proxy");
// Schema and key are joined by one space, where readKey and writeKey split them into two
// arguments.
const QString kIgnoreHostsKey = QStringLiteral("org.gnome.system.proxy ignore-hosts");

// Every key the program writes, "schema key", in the order they are put back (the mode last).
const QStringList& gnomeKeys()
{
    static const QStringList keys = {
        QStringLiteral("org.gnome.system.proxy.http host"),
        QStringLiteral("org.gnome.system.proxy.http port"),
        QStringLiteral("org.gnome.system.proxy.https host"),
        QStringLiteral("org.gnome.system.proxy.https port"),
        QStringLiteral("org.gnome.system.proxy.socks host"),
        QStringLiteral("org.gnome.system.proxy.socks port"),
        kIgnoreHostsKey,
        QStringLiteral("org.gnome.system.proxy mode"),
    };
    return keys;
}

// Drives the setting through gsettings, whose values are GVariant text: strings stand in quotes,
// numbers are bare.
class GnomeProxySetting : public DesktopProxySetting {
public:
    // The suffix gives each desktop a save file of its own, so that one desktop's values are not
    // put back into the other's keys.
    explicit GnomeProxySetting(const QString& savePath)
        : DesktopProxySetting(savePath + QStringLiteral(".gnome"))
    {
    }

    static bool available()
    {
        // Without a session bus GSettings keeps what it is given in memory only.
        const bool bus =
            !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
            (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") &&
             QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus")));
        if (!bus || QStandardPaths::findExecutable(kGsettings).isEmpty())
            return false;
        // A key that is locked answers "false", and a missing schema makes the run fail with no
        // output; both count as not available.
        return runTool(kGsettings, {QStringLiteral("writable"), kProxySchema, QStringLiteral("mode")}).out ==
               QLatin1String("true");
    }

    QString name() const override { return QStringLiteral("GNOME"); }

    // Judges by the mode and the HTTP host and port; the HTTPS and SOCKS keys are not looked at.
    // Nothing is returned when a read failed, which callers must tell apart from "points
    // elsewhere".
    std::optional<bool> pointsAt(const QString& host, int port) override
    {
        const ToolRun mode = readKey(QStringLiteral("org.gnome.system.proxy mode"));
        const ToolRun h = readKey(QStringLiteral("org.gnome.system.proxy.http host"));
        const ToolRun p = readKey(QStringLiteral("org.gnome.system.proxy.http port"));
        if (!mode.ok || !h.ok || !p.ok)
            return std::nullopt;
        return mode.out == QLatin1String("'manual'") && GVariantText::parseString(h.out) == host &&
               p.out == QString::number(port);
    }

protected:
    const QStringList& keys() const override { return gnomeKeys(); }
    QString listKey() const override { return kIgnoreHostsKey; }
    QStringList listEntries(const QString& text) const override
    {
        // Text that does not parse as a string array counts as an empty list.
        return GVariantText::parseStringArray(text).value_or(QStringList());
    }
    QString listText(const QStringList& entries) const override
    {
        return GVariantText::printStringArray(entries);
    }
    // The values must have the form that `gsettings get` prints, or restore would take an
    // untouched key for one the user changed.
    KeyValues valuesFor(const Target& target, const QStringList& bypass) const override
    {
        const QString host = GVariantText::printString(target.host);
        const QString port = QString::number(target.port);
        // The mode stands last, so that the proxy comes into force only once its hosts and ports
        // are in place.
        return {
            {QStringLiteral("org.gnome.system.proxy.http host"), host},
            {QStringLiteral("org.gnome.system.proxy.http port"), port},
            {QStringLiteral("org.gnome.system.proxy.https host"), host},
            {QStringLiteral("org.gnome.system.proxy.https port"), port},
            {QStringLiteral("org.gnome.system.proxy.socks host"), host},
            {QStringLiteral("org.gnome.system.proxy.socks port"), port},
            {kIgnoreHostsKey, GVariantText::printStringArray(bypass)},
            {QStringLiteral("org.gnome.system.proxy mode"), QStringLiteral("'manual'")},
        };
    }
    KeyValues offValues() const override
    {
        // Only the mode changes; hosts, ports and the ignore list stay as they are.
        return {{QStringLiteral("org.gnome.system.proxy mode"), QStringLiteral("'none'")}};
    }
    ToolRun readKey(const QString& key) const override
    {
        return runTool(kGsettings, QStringList{QStringLiteral("get")} + key.split(' '));
    }
    QString writeKey(const QString& key, const QString& value) const override
    {
        // The value is passed as one argument and without a shell, so its quotes and spaces reach
        // gsettings unchanged.
        return runTool(kGsettings, QStringList{QStringLiteral("set")} + key.split(' ') + QStringList{value})
            .error;
    }
};

// ---- KDE Plasma ----

const QString kKioConfig = QStringLiteral("kioslaverc");
const QString kProxyGroup = QStringLiteral("Proxy Settings");
const QString kNoProxyKey = QStringLiteral("NoProxyFor");

const QStringList& kdeKeys()
{
    // ProxyType comes last, as the mode does for GNOME: restore writes in this order.
    static const QStringList keys = {QStringLiteral("httpProxy"), QStringLiteral("httpsProxy"),
                                     QStringLiteral("socksProxy"), kNoProxyKey, QStringLiteral("ProxyType")};
    return keys;
}

QStringList kdeEntries(const QString& text)
{
    QStringList out;
    for (const QString& entry : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!entry.trimmed().isEmpty())
            out << entry.trimmed();
    return out;
}

// Finds kreadconfig or kwriteconfig on PATH, version 6 before 5; empty when neither is there.
QString kdeTool(const char* kind)
{
    for (const char* version : {"6", "5"}) {
        const QString tool = QStringLiteral("k%1config%2").arg(QLatin1String(kind), QLatin1String(version));
        if (!QStandardPaths::findExecutable(tool).isEmpty())
            return tool;
    }
    return {};
}

// Works on the proxy group of kioslaverc, where values are bare text and the bypass list is joined
// with commas.
class KdeProxySetting : public DesktopProxySetting {
public:
    explicit KdeProxySetting(const QString& savePath) : DesktopProxySetting(savePath + QStringLiteral(".kde"))
    {
    }

    // Both tools are needed, since apply reads and saves each key before it writes.
    static bool available() { return !kdeTool("write").isEmpty() && !kdeTool("read").isEmpty(); }

    QString name() const override { return QStringLiteral("KDE Plasma"); }

    std::optional<bool> pointsAt(const QString& host, int port) override
    {
        const ToolRun type = readKey(QStringLiteral("ProxyType"));
        const ToolRun http = readKey(QStringLiteral("httpProxy"));
        if (!type.ok || !http.ok)
            return std::nullopt;
        const QString address = host + QLatin1Char(' ') + QString::number(port);
        return type.out == QLatin1String("1") &&
               (http.out == QStringLiteral("http://") + address ||
                http.out == QStringLiteral("http://%1:%2").arg(host).arg(port));
    }

protected:
    const QStringList& keys() const override { return kdeKeys(); }
    QString listKey() const override { return kNoProxyKey; }
    QStringList listEntries(const QString& text) const override { return kdeEntries(text); }
    QString listText(const QStringList& entries) const override { return entries.join(QLatin1Char(',')); }
    KeyValues valuesFor(const Target& target, const QStringList& bypass) const override
    {
        const QString address = target.host + QLatin1Char(' ') + QString::number(target.port);
        return {{QStringLiteral("httpProxy"), QStringLiteral("http://") + address},
                {QStringLiteral("httpsProxy"), QStringLiteral("http://") + address},
                {QStringLiteral("socksProxy"), QStringLiteral("socks://") + address},
                {kNoProxyKey, bypass.join(QLatin1Char(','))},
                {QStringLiteral("ProxyType"), QStringLiteral("1")}};
    }
    KeyValues offValues() const override { return {{QStringLiteral("ProxyType"), QStringLiteral("0")}}; }
    ToolRun readKey(const QString& key) const override
    {
        return runTool(kdeTool("read"), {QStringLiteral("--file"), kKioConfig, QStringLiteral("--group"),
                                         kProxyGroup, QStringLiteral("--key"), key});
    }
    QString writeKey(const QString& key, const QString& value) const override
    {
        QStringList arguments = {QStringLiteral("--file"), kKioConfig, QStringLiteral("--group"), kProxyGroup,
                                 QStringLiteral("--key"),  key};
        // A key that is not set reads as empty text, so writing an empty value back deletes the
        // key and returns it to that state. An empty bypass list is stored the same way.
        arguments << (value.isEmpty() ? QStringList{QStringLiteral("--delete")} : QStringList{value});
        return runTool(kdeTool("write"), arguments).error;
    }
    // Called by writeAll after at least one value was written. The result of the signal is
    // ignored, because the values are already stored whether or not it goes out.
    void written() const override
    {
        // Running programs read kioslaverc again only when told to.
        runTool(
            QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--type=signal"), QStringLiteral("/KIO/Scheduler"),
             QStringLiteral("org.kde.KIO.Scheduler.reparseSlaveConfiguration"), QStringLiteral("string:")});
    }
};

// The desktops that keep their proxy in GNOME's schema, and KDE Plasma, as XDG_CURRENT_DESKTOP names
// them (a list joined with ':').
bool currentDesktopIs(const QStringList& names)
{
    // The variable may name several desktops, such as "ubuntu:GNOME"; one part that equals a name
    // in full is enough.
    for (const QString& part : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':')))
        for (const QString& name : names)
            if (part.trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

}  // namespace

// Looks only at whether the file exists, not at whether it can be read.
bool DesktopProxySetting::hasSave() const
{
    return QFileInfo::exists(savePath_);
}

std::optional<std::pair<QString, int>> DesktopProxySetting::savedTarget() const
{
    const std::optional<QJsonObject> save = readSave(savePath_);
    // A save of the older form has no "host" and so no known target.
    if (!save || !save->contains(QLatin1String("host")))
        return std::nullopt;
    return std::pair{save->value(QLatin1String("host")).toString(),
                     save->value(QLatin1String("port")).toInt()};
}

// Returns the error text, empty on success. Up to writeAll nothing on the desktop has changed, so
// a key that cannot be read or a save that cannot be written leaves the setting as it was.
QString DesktopProxySetting::apply(const Target& target)
{
    // A save still there holds the user's values of the keys it has not settled yet; the others are
    // the user's as they stand now.
    const std::optional<QJsonObject> save = readSave(savePath_);
    // Values already saved are kept and not read again: on a second apply without a restore
    // between, the desktop holds the program's own values, which must not be saved as the user's.
    QJsonObject before = save ? savedBefore(*save) : QJsonObject();
    for (const QString& key : keys()) {
        if (before.contains(key))
            continue;
        const ToolRun run = readKey(key);
        if (!run.ok)
            return run.error;
        before.insert(key, run.out);
    }
    // Built on the user's saved list rather than the present one, so entries of an earlier target
    // do not pile up when the target changes.
    const QStringList bypass =
        mergedWith(listEntries(before.value(listKey()).toString()), bypassEntries(target.bypass));
    const KeyValues values = valuesFor(target, bypass);
    // Must come before writeAll: if the program ends or a write fails partway, restore still finds
    // the values to put back.
    if (const QString error = writeOwnSave(savePath_, before, values, target); !error.isEmpty())
        return error;
    return writeAll(values).second;
}

QString DesktopProxySetting::restore()
{
    const std::optional<QJsonObject> save = readSave(savePath_);
    // With no saved values to return to, switching the proxy off is all that can be done.
    if (!save)
        return writeAll(offValues()).second;
    const QJsonObject before = savedBefore(*save);
    const QJsonObject written = save->value(QLatin1String("written")).toObject();
    const bool olderForm = !save->contains(QLatin1String("host"));
    // Key by key: a key that still holds what the program wrote gets the user's value back; one the
    // user changed since keeps the change (the bypass list loses only the program's entries).
    KeyValues values;
    // Each key ends up in exactly one place: settled (nothing to do), values (to be written) or
    // unread (could not be compared).
    QStringList settled;
    QStringList unread;
    for (const QString& key : keys()) {
        // Not in the save because an earlier restore, which could not finish, had already settled
        // it.
        if (!before.contains(key)) {
            settled << key;
            continue;
        }
        const QString own = before.value(key).toString();
        if (olderForm) {
            // A save of an older form says nothing of what was written: it is put back as it was.
            values.append({key, own});
            continue;
        }
        const ToolRun now = readKey(key);
        if (!now.ok) {
            unread << key;
            continue;
        }
        const QString wrote = written.value(key).toString();
        if (key == listKey()) {
            const QStringList nowEntries = listEntries(now.out);
            // A list still as written gets the user's own list back whole. Otherwise only the
            // added entries go: with own [a], written [a, b] and now [a, b, c], the result is [a,
            // c].
            const QStringList kept = nowEntries == listEntries(wrote)
                                         ? listEntries(own)
                                         : withoutOurs(nowEntries, listEntries(own), listEntries(wrote));
            if (kept != nowEntries)
                values.append({key, listText(kept)});
            else
                settled << key;
        } else if (now.out == wrote) {
            // The exact text the program wrote is still there, so the user's value goes back.
            values.append({key, own});
        } else {
            settled << key;
        }
    }
    // writeAll stops at the first failure, so the first `count` values are the ones written; the
    // rest stay unsettled.
    const auto [count, error] = writeAll(values);
    for (int i = 0; i < count; ++i)
        settled << values[i].first;
    // The saved values stay until every key is settled, so that a later run (or the next switch off)
    // puts back what this one could not.
    if (settled.size() == keys().size()) {
        // All keys settled means that no write failed, so the error returned here is empty.
        QFile::remove(savePath_);
        return error;
    }
    QJsonObject leftBefore;
    QJsonObject leftWritten;
    for (const QString& key : keys()) {
        if (settled.contains(key))
            continue;
        leftBefore.insert(key, before.value(key));
        if (written.contains(key))
            leftWritten.insert(key, written.value(key));
    }
    // Starting from the old save keeps "host" and "port", which savedTarget reads. A save of the
    // older form gains "before" here but still has no "host", so the next restore again writes its
    // values back without comparing.
    QJsonObject rest = *save;
    rest.insert(QStringLiteral("before"), leftBefore);
    rest.insert(QStringLiteral("written"), leftWritten);
    // A failed write error comes first in the report. If the save itself cannot be replaced, the
    // previous one remains and the next run compares all its keys again.
    if (const QString saveError = writeSave(savePath_, rest); !saveError.isEmpty() && error.isEmpty())
        return saveError;
    if (!error.isEmpty())
        return error;
    // Without a write error, the keys left over are those that could not be read.
    return QStringLiteral("the %1 proxy setting cannot be read: ").arg(name()) +
           unread.join(QStringLiteral(", "));
}

// Writes in the given order and returns how many values went through, with the error that ended
// the run, if there was one. Stopping at the first failure leaves the later keys alone, so the
// mode, which comes last, does not switch on a half-written proxy.
std::pair<int, QString> DesktopProxySetting::writeAll(const KeyValues& values) const
{
    int count = 0;
    QString error;
    for (const auto& [key, value] : values) {
        error = writeKey(key, value);
        if (!error.isEmpty())
            break;
        ++count;
    }
    // Also after a failure partway, since the values written before it have changed the setting.
    if (count > 0)
        written();
    return {count, error};
}

// Turns the bypass list into plain host names and "a.b.c.d/n" networks. "<local>" is dropped, and
// what is not an IPv4 wildcard passes through as it stands.
QStringList DesktopProxySetting::bypassEntries(const QStringList& windowsList)
{
    QStringList hosts;
    QList<AddressRange> ranges;
    const auto addHost = [&hosts](const QString& host) {
        if (!hosts.contains(host))
            hosts << host;
    };
    for (const QString& raw : windowsList) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty() || entry == QLatin1String("<local>"))
            continue;
        if (entry == QLatin1String("<-loopback>")) {
            addHost(QStringLiteral("localhost"));
            ranges.append({0x7F000000u, 0x7FFFFFFFu});
            addHost(QStringLiteral("::1"));
        } else if (const std::optional<AddressRange> range = wildcardRange(entry)) {
            ranges.append(*range);
        } else {
            addHost(entry);
        }
    }
    // Networks after the host names, in address order, each written once.
    return hosts + networks(ranges);
}

// Gives null when the desktop is not one of these or its tools are missing. A KDE session without
// its tools does not fall through to GNOME's keys.
std::shared_ptr<DesktopProxySetting> DesktopProxySetting::forThisSession(const QString& savePath)
{
    // Each desktop's own setting on its own desktop only: on another one (XFCE, a bare window manager)
    // GNOME's keys may be writable, yet nothing there reads them.
    if (currentDesktopIs({QStringLiteral("KDE")}))
        return KdeProxySetting::available() ? std::make_shared<KdeProxySetting>(savePath) : nullptr;
    static const QStringList gnomeFamily = {
        QStringLiteral("GNOME"),      QStringLiteral("GNOME-Classic"), QStringLiteral("GNOME-Flashback"),
        QStringLiteral("Unity"),      QStringLiteral("Budgie"),        QStringLiteral("Cinnamon"),
        QStringLiteral("X-Cinnamon"), QStringLiteral("Pantheon")};
    if (currentDesktopIs(gnomeFamily))
        return GnomeProxySetting::available() ? std::make_shared<GnomeProxySetting>(savePath) : nullptr;
    return nullptr;
}
