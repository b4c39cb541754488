/*
 * Plays a core process from its inputs alone: the command line, ZELVIN_STANDIN_ environment
 * variables and two JSON files decide every answer it gives. A loaded configuration goes into
 * StandInCore, whose start() opens the listeners and then schedules the readiness connection back
 * to the program. From there the Qt event loop drives everything: command() handles stop, reload
 * and a traffic snapshot, while controller() serves the proxy, group and DNS calls. Both handlers
 * read the same config_, which a reload replaces in place, so the tag index that points into it
 * has to be rebuilt with it.
 */
#include "stand_in_core.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace standin {

namespace {

// The only top-level keys LoadedConfig::load accepts in a core config; one key outside this list
// makes the whole load fail.
const QStringList kCoreSections = {"experimental", "log", "ntp", "dns", "inbounds", "outbounds", "route"};

// An unset variable reads as an empty array, so the callers' comparisons with "1" and their
// isEmpty() tests treat unset and empty alike.
QByteArray env(const char* name)
{
    return qgetenv(name);
}

// Falls back to def when the variable is unset, empty or not wholly a number: with def 50, "120"
// gives 120 while "120ms" gives 50.
int envInt(const char* name, int def)
{
    bool ok = false;
    const int v = qEnvironmentVariable(name).toInt(&ok);
    return ok ? v : def;
}

// Reads a string member without ever throwing: a non-object, a missing key and a value of another
// type all give an empty string. Callers rely on this to pass in JSON they have not checked, such
// as a null "route".
QString str(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return {};
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

QByteArray dump(const Json& j)
{
    // The replace handler substitutes bytes that are not valid UTF-8; the default handler would
    // throw, and text from the environment can reach this call.
    const std::string s = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(s.data(), qsizetype(s.size()));
}

// On failure returns nullopt and puts the reason in error; on success error is left as it was.
// Parse exceptions stop here, so load() deals only with return values.
std::optional<Json> readJsonFile(const QString& path, QString& error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("open %1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    const QByteArray text = f.readAll();
    try {
        return Json::parse(text.constData(), text.constData() + text.size());
    } catch (const std::exception& e) {
        error = QStringLiteral("decode %1: %2").arg(path, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

void writeStandInStderr(const QByteArray& text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

void appendOwnerOnly(const QString& path, const QByteArray& text)
{
    if (path.isEmpty())
        return;
    QFile f(path);
    // Has to be asked before open(), because opening for append creates the file.
    const bool existed = f.exists();
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    // Permissions are narrowed before the first byte is written, and only on a file created here;
    // an existing file keeps the mode it has.
    if (!existed)
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(text);
}

Response notFound()
{
    return Response::json(404, R"({"message":"resource not found"})");
}

}  // namespace

// Returns the error text, or nullopt on success. The subcommand must come first in args, and the
// options may follow in any order. Fields of out are filled as options are read, so after an error
// it may be partly written.
std::optional<QString> Arguments::parse(const QStringList& args, Arguments& out)
{
    const QString usage = QStringLiteral(
        "usage: zelvinService run2 --service-config=PATH --service-http-port=PORT --connected-port=PORT");
    if (args.value(0) != QLatin1String("run2"))
        return usage;
    bool haveConfig = false, haveHttp = false, haveConnected = false;
    for (const QString& a : args.mid(1)) {
        // Accepts 1 to 65535 and leaves target alone otherwise: "0", "65536" and "80a" are all
        // refused, so the cast to quint16 cannot lose bits.
        auto port = [&](const QString& prefix, quint16& target) {
            bool ok = false;
            const int v = a.mid(prefix.size()).toInt(&ok);
            if (!ok || v <= 0 || v > 65535)
                return false;
            target = quint16(v);
            return true;
        };
        if (a.startsWith(QLatin1String("--service-config="))) {
            out.serviceConfigPath = a.mid(int(strlen("--service-config=")));
            // An empty path counts as not given, so "--service-config=" ends in the usage text
            // below.
            haveConfig = !out.serviceConfigPath.isEmpty();
        } else if (a.startsWith(QLatin1String("--service-http-port="))) {
            if (!(haveHttp = port(QStringLiteral("--service-http-port="), out.httpPort)))
                return QStringLiteral("invalid --service-http-port: ") + a;
        } else if (a.startsWith(QLatin1String("--connected-port="))) {
            if (!(haveConnected = port(QStringLiteral("--connected-port="), out.connectedPort)))
                return QStringLiteral("invalid --connected-port: ") + a;
        } else {
            return QStringLiteral("unknown argument: ") + a;
        }
    }
    if (!haveConfig || !haveHttp || !haveConnected)
        return usage;
    return std::nullopt;
}

// Read as one snapshot: later changes to the environment have no effect on the Behaviour returned.
// With no variables set, the core announces itself at once, delays no answer and reports 50 ms for
// each delay test.
Behaviour Behaviour::fromEnvironment()
{
    Behaviour b;
    b.readyDelayMs = envInt("ZELVIN_STANDIN_READY_DELAY_MS", 0);
    b.noReady = env("ZELVIN_STANDIN_NO_READY") == "1";
    // Tested for presence first, so that unset stays distinct from any number; set but unreadable
    // gives 1.
    if (qEnvironmentVariableIsSet("ZELVIN_STANDIN_EXIT_CODE"))
        b.exitCode = envInt("ZELVIN_STANDIN_EXIT_CODE", 1);
    b.stderrText = env("ZELVIN_STANDIN_STDERR");
    b.stderrAfterReady = env("ZELVIN_STANDIN_STDERR_AFTER_READY");
    b.stderrAfterReadyDelayMs = envInt("ZELVIN_STANDIN_STDERR_AFTER_READY_DELAY_MS", 1000);
    b.errorFileText = env("ZELVIN_STANDIN_ERROR_FILE");
    // The negative default means the core does not exit by itself; 0 is a real value and means
    // right after readiness.
    b.exitAfterReadyMs = envInt("ZELVIN_STANDIN_EXIT_AFTER_READY_MS", -1);
    b.selfExitCode = envInt("ZELVIN_STANDIN_SELF_EXIT_CODE", 3);
    b.reloadErr = env("ZELVIN_STANDIN_RELOAD_ERR");
    b.reloadClose = env("ZELVIN_STANDIN_RELOAD_CLOSE") == "1";
    b.reloadDelayMs = envInt("ZELVIN_STANDIN_RELOAD_DELAY_MS", 0);
    b.ignoreStop = env("ZELVIN_STANDIN_IGNORE_STOP") == "1";
    b.delayMs = envInt("ZELVIN_STANDIN_DELAY_MS", 50);
    b.delayFailTags = qEnvironmentVariable("ZELVIN_STANDIN_DELAY_FAIL_TAGS").split(',', Qt::SkipEmptyParts);
    if (qEnvironmentVariableIsSet("ZELVIN_STANDIN_DELAY_FAIL_MESSAGE"))
        b.delayFailMessage = env("ZELVIN_STANDIN_DELAY_FAIL_MESSAGE");
    for (const QString& entry :
         qEnvironmentVariable("ZELVIN_STANDIN_TAG_DELAYS").split(',', Qt::SkipEmptyParts)) {
        // Splitting at the last equals sign lets a tag contain one: "a=b=120" gives tag "a=b" with
        // delay 120. An entry with no sign (-1) or with an empty tag (0) is skipped.
        const qsizetype eq = entry.lastIndexOf('=');
        if (eq > 0)
            b.tagDelays.insert(entry.left(eq), entry.mid(eq + 1).toInt());
    }
    b.callDelayMs = envInt("ZELVIN_STANDIN_CALL_DELAY_MS", 0);
    if (qEnvironmentVariableIsSet("ZELVIN_STANDIN_EXIT_IP"))
        b.exitIp = env("ZELVIN_STANDIN_EXIT_IP");
    b.historyBody = env("ZELVIN_STANDIN_HISTORY");
    b.dnsReplyBody = env("ZELVIN_STANDIN_DNS_REPLY");
    return b;
}

// Returns the error text, or nullopt on success. Everything is collected in a local and moved to
// out only at the end, so a failed load leaves out untouched. Both start-up configuration and
// /reload take this shape, and the error text of a failed reload goes back to the caller.
std::optional<QString> LoadedConfig::load(const QString& serviceConfigPath, LoadedConfig& out)
{
    QString error;
    const auto service = readJsonFile(serviceConfigPath, error);
    if (!service)
        return QStringLiteral("read service config: ") + error;
    if (!service->is_object())
        return QStringLiteral("read service config: not a JSON object");
    LoadedConfig c;
    const auto port = service->find("control_port");
    if (port != service->end() && port->is_number_integer())
        c.controlPort = port->get<int>();
    // Zero passes and means no controller listener; start() opens one only above zero. The upper
    // bound is what makes its cast to quint16 exact.
    if (c.controlPort < 0 || c.controlPort > 65535)
        return QStringLiteral("read service config: invalid control_port");
    c.corePath = str(*service, "core_path");
    c.logPath = str(*service, "log_path");
    c.errPath = str(*service, "err_path");
    c.secret = str(*service, "secret");
    if (c.corePath.isEmpty())
        return QStringLiteral("read service config: core_path missing");

    auto core = readJsonFile(c.corePath, error);
    if (!core)
        return QStringLiteral("read core config: ") + error;
    if (!core->is_object())
        return QStringLiteral("read core config: not a JSON object");
    for (auto it = core->begin(); it != core->end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        if (!kCoreSections.contains(key))
            return QStringLiteral("read core config: unknown field \"%1\"").arg(key);
        const bool list = key == QLatin1String("inbounds") || key == QLatin1String("outbounds");
        // The two list sections must be arrays, and null is refused for them; each other section
        // may be an object or null. Later code therefore still has to allow for a null "route".
        if (list ? !it->is_array() : !(it->is_object() || it->is_null()))
            return QStringLiteral("read core config: field \"%1\" has the wrong type").arg(key);
    }
    // An empty array is enough here; only the absence of the key is an error.
    if (!core->contains("outbounds"))
        return QStringLiteral("read core config: missing field \"outbounds\"");
    c.core = std::move(*core);
    out = std::move(c);
    return std::nullopt;
}

// Both listeners call back into this object through the captured pointer, but nothing arrives
// until start() makes them listen. The index is built after config_ is in place, since it holds
// pointers into it.
StandInCore::StandInCore(Arguments args, Behaviour behaviour, LoadedConfig config)
    : args_(std::move(args)),
      behaviour_(std::move(behaviour)),
      config_(std::move(config)),
      commands_([this](const Request& r) { return command(r); }),
      controller_([this](const Request& r) { return controller(r); })
{
    indexOutbounds();
    // The exit waits for the signal that the /stop answer has been written, so the caller receives
    // its reply before the process ends. When the stop is ignored, stopping_ stays false and the
    // same signal does nothing.
    connect(&commands_, &MiniHttpServer::answered, this, [this](const QByteArray& path) {
        if (path == "/stop" && stopping_) {
            log(QStringLiteral("stopped"));
            QCoreApplication::exit(0);
        }
    });
    // Closes the count opened in controller(): a delay test is in flight from its arrival until
    // its answer is written, including any configured wait. The guard keeps the count from going
    // below zero.
    connect(&controller_, &MiniHttpServer::answered, this, [this](const QByteArray& path) {
        if (path.endsWith("/delay") && delayInFlight_ > 0)
            --delayInFlight_;
    });
}

void StandInCore::log(const QString& line) const
{
    appendOwnerOnly(config_.logPath, QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() +
                                         " INFO [" + QByteArray::number(QCoreApplication::applicationPid()) +
                                         "] " + line.toUtf8() + "\n");
}

// Returns the error text, or nullopt once the listeners are up. Readiness is scheduled last, so
// the program is not told the core is ready before its ports accept connections. With noReady set
// the ports still answer but no announcement is made.
std::optional<QString> StandInCore::start()
{
    if (!commands_.listen(args_.httpPort))
        return QStringLiteral("listen tcp 127.0.0.1:%1: %2").arg(args_.httpPort).arg(commands_.errorString());
    if (config_.controlPort > 0 && !controller_.listen(quint16(config_.controlPort)))
        return QStringLiteral("start clash api server: listen tcp 127.0.0.1:%1: %2")
            .arg(config_.controlPort)
            .arg(controller_.errorString());
    log(QStringLiteral("started, command port %1, controller port %2, outbounds %3")
            .arg(args_.httpPort)
            .arg(config_.controlPort)
            .arg(outbounds().size()));
    if (!behaviour_.noReady)
        QTimer::singleShot(behaviour_.readyDelayMs, this, &StandInCore::announceReadiness);
    return std::nullopt;
}

// Signals are connected before connectToHost so that neither outcome can be missed. A failure is
// only logged: there is no second attempt, and the listeners keep running.
void StandInCore::announceReadiness()
{
    connect(&readiness_, &QTcpSocket::connected, this, &StandInCore::afterReadiness);
    connect(&readiness_, &QTcpSocket::errorOccurred, this,
            [this] { log(QStringLiteral("readiness connection failed: ") + readiness_.errorString()); });
    readiness_.connectToHost(QHostAddress::LocalHost, args_.connectedPort);
}

void StandInCore::afterReadiness()
{
    // The error a core met while it came up is in its error file by the time it says it is ready: the
    // program looks there as soon as the readiness line arrives.
    if (!behaviour_.errorFileText.isEmpty())
        appendOwnerOnly(config_.errPath, behaviour_.errorFileText);
    // The log says so before the program hears it, since the program may read the log at once.
    log(QStringLiteral("ready"));
    // The secret line tells the program that this connection comes from the core it started.
    readiness_.write(config_.secret.toUtf8() + "\n");
    // Hands the line to the system now rather than when the event loop next runs. The socket is
    // left open afterwards.
    readiness_.flush();
    if (!behaviour_.stderrAfterReady.isEmpty()) {
        QTimer::singleShot(behaviour_.stderrAfterReadyDelayMs, this,
                           [this] { writeStandInStderr(behaviour_.stderrAfterReady); });
    }
    // Zero or more arms the timer, which starts at readiness and not at process start. The exit
    // code comes from selfExitCode.
    if (behaviour_.exitAfterReadyMs >= 0) {
        QTimer::singleShot(behaviour_.exitAfterReadyMs, this, [this] {
            log(QStringLiteral("exiting by itself with code %1").arg(behaviour_.selfExitCode));
            QCoreApplication::exit(behaviour_.selfExitCode);
        });
    }
}

// The secret is compared with the current config_, so after a successful reload the next command
// must carry the new one. Failures of a reload are reported in the "err" field of a 200 answer;
// HTTP error codes are kept for refused or unknown requests.
Response StandInCore::command(const Request& req)
{
    // Anyone on the machine can reach a loopback port: only the holder of the secret in "service.json"
    // (an owner-only file) may command the core. An empty secret authorises nobody.
    if (config_.secret.isEmpty() || req.header("authorization") != "Bearer " + config_.secret.toUtf8())
        return Response::json(401, {});
    if (req.method != "GET")
        return Response::json(405, R"({"err":"method not allowed"})");
    if (req.path == "/stop") {
        log(QStringLiteral("stop requested") +
            (behaviour_.ignoreStop ? QStringLiteral(" (ignored)") : QString()));
        // Only marks the intent; the process exits from the answered handler in the constructor.
        stopping_ = !behaviour_.ignoreStop;
        return Response::json(200, "{}");
    }
    if (req.path == "/reload") {
        log(QStringLiteral("reload timeout=") + req.queryValue(QStringLiteral("timeout")));
        Json reply = Json::object();
        LoadedConfig fresh;
        // The forced outcomes come first, so with either set the files are not read at all.
        // Otherwise load() returns a value only on error, which makes the last branch the
        // successful one; after any failure the old configuration stays in force.
        if (behaviour_.reloadClose) {
            reply["err"] = "reload needs a new process";
            reply["extra"] = {{"is_close_error", "true"}};
        } else if (!behaviour_.reloadErr.isEmpty()) {
            reply["err"] = behaviour_.reloadErr.toStdString();
        } else if (const auto err = LoadedConfig::load(args_.serviceConfigPath, fresh)) {
            reply["err"] = err->toStdString();
        } else {
            // The command port and the controller stay as they are; the rest follows the new files.
            fresh.controlPort = config_.controlPort;
            // This assignment destroys the old document and leaves the pointers in outboundByTag_
            // dangling, so the index must be rebuilt before anything looks up a tag.
            config_ = std::move(fresh);
            indexOutbounds();
        }
        Response r = Response::json(200, dump(reply));
        // Only the answer is late: the new configuration is already in use while the caller waits.
        r.delayMs = behaviour_.reloadDelayMs;
        return r;
    }
    if (req.path == "/clashiApiConnections")
        return Response::json(200, connectionsSnapshot(req.queryValue(QStringLiteral("includeConnections")) ==
                                                       QLatin1String("true")));
    return Response::json(404, R"({"err":"unknown command"})");
}

// The pointers lead into config_.core and hold only until config_ is next replaced, so callers use
// them at once and do not keep them. Entries that are not objects are left out, which spares
// callers the check.
QList<const Json*> StandInCore::outbounds() const
{
    QList<const Json*> list;
    const auto it = config_.core.find("outbounds");
    if (it == config_.core.end() || !it->is_array())
        return list;
    for (const Json& o : *it)
        if (o.is_object())
            list.append(&o);
    return list;
}

void StandInCore::indexOutbounds()
{
    outboundByTag_.clear();
    for (const Json* o : outbounds()) {
        const QString tag = str(*o, "tag");
        // The first outbound with a given tag wins; later duplicates are not reachable through
        // outbound().
        if (!outboundByTag_.contains(tag))
            outboundByTag_.insert(tag, o);
    }
}

// Gives a null pointer for an unknown tag, which controller() turns into a 404.
const Json* StandInCore::outbound(const QString& tag) const
{
    return outboundByTag_.value(tag);
}

// The totals are constant zeros and the list is always empty; the flag only decides whether the
// "connections" key appears.
QByteArray StandInCore::connectionsSnapshot(bool includeConnections) const
{
    Json j = {{"downloadTotal", 0}, {"uploadTotal", 0}, {"memory", 0}};
    if (includeConnections)
        j["connections"] = Json::array();
    return dump(j);
}

// Checks run from the exact to the general, and the order matters: authorisation, then the method,
// then the paths, with a 404 for whatever falls through. Answers that stand for slow work carry
// callDelayMs, which sets when the reply leaves and not what it says.
Response StandInCore::controller(const Request& req)
{
    // With no secret configured this check is skipped, whereas command() refuses every request in
    // that case. Either the bearer header or the token query value is enough.
    if (!config_.secret.isEmpty()) {
        const QByteArray bearer = "Bearer " + config_.secret.toUtf8();
        const bool byHeader = req.header("authorization") == bearer;
        const bool byToken = req.queryValue(QStringLiteral("token")) == config_.secret;
        if (!byHeader && !byToken)
            return Response::json(401, R"({"message":"Unauthorized"})");
    }
    const QString path = QString::fromUtf8(req.path);
    // Empty parts are dropped, so "/proxies/a/delay" gives three parts and a trailing slash would
    // not add a fourth.
    const QStringList parts = path.split('/', Qt::SkipEmptyParts);
    const bool get = req.method == "GET";

    if ((path == QLatin1String("/connections") || path == QLatin1String("/connections/")) && get) {
        if (req.header("upgrade").toLower() == "websocket") {
            Response r;
            r.webSocket = true;
            // Called anew for each frame while the connection is upgraded, so it captures this
            // object and not a finished snapshot.
            r.frames = [this] { return connectionsSnapshot(true); };
            return r;
        }
        return Response::json(200, connectionsSnapshot(true));
    }
    if (path == QLatin1String("/connections") && req.method == "DELETE")
        return Response::json(204, {});
    // From here on the handlers may assume GET. The DNS query is let through because it needs POST
    // and checks that itself.
    if (!get && path != QLatin1String("/zelvin/dnsQuery"))
        return Response::json(405, R"({"message":"method not allowed"})");

    if (path == QLatin1String("/version"))
        return Response::json(200, R"({"version":"stand-in","meta":true})");
    if (path == QLatin1String("/proxies")) {
        Json proxies = Json::object();
        for (const Json* o : outbounds())
            proxies[str(*o, "tag").toStdString()] = {{"name", str(*o, "tag").toStdString()},
                                                     {"type", str(*o, "type").toStdString()}};
        return Response::json(200, dump(Json{{"proxies", proxies}}));
    }
    if (parts.size() == 3 && parts[0] == QLatin1String("proxies")) {
        if (!outbound(parts[1]))
            return notFound();
        if (parts[2] == QLatin1String("delay")) {
            ++delayCalls_;
            // Records the peak of overlapping tests: if a second call arrives while the first
            // still waits, the count goes 1, 2 and the peak becomes 2; once both are answered the
            // count is 0 again but the peak stays 2.
            delayMaxInFlight_ = std::max(delayMaxInFlight_, ++delayInFlight_);
            // A failed test is still a 200, told apart by its zero delay and its message.
            // Otherwise a tag's own delay comes before the general one: with "a=120" and a general
            // delay of 50, "a" reports 120 and any other tag 50.
            Response r =
                behaviour_.delayFailTags.contains(parts[1])
                    ? Response::json(200, dump(Json{{"delay", 0},
                                                    {"message", behaviour_.delayFailMessage.toStdString()}}))
                    : Response::json(
                          200,
                          dump(Json{{"delay", behaviour_.tagDelays.value(parts[1], behaviour_.delayMs)}}));
            r.delayMs = behaviour_.callDelayMs;
            return r;
        }
        // The body travels as base64, so a reader must decode it to get the address. Each header
        // name maps to a list of values.
        if (parts[2] == QLatin1String("httprequest")) {
            // A documentation address by default: the stand-in reaches nothing outside.
            Json j = {{"status_code", 200},
                      {"header", {{"Content-Type", {"text/plain; charset=utf-8"}}}},
                      {"body", behaviour_.exitIp.toBase64().toStdString()}};
            Response r = Response::json(200, dump(j));
            r.delayMs = behaviour_.callDelayMs;
            return r;
        }
        return notFound();
    }
    // Lets a test see what the core was asked. The counters and the recorded queries last for the
    // life of the process; a reload does not reset them.
    if (path == QLatin1String("/standin/stats"))
        return Response::json(200, dump(Json{{"delay_calls", delayCalls_},
                                             {"delay_max_in_flight", delayMaxInFlight_},
                                             {"dns_queries", dnsQueries_}}));
    // Both delayhistory branches must stand before the general group branch, which would otherwise
    // take "delayhistory" for a group's tag. A body given through the environment is sent as it
    // is, without being parsed.
    if (path == QLatin1String("/group/delayhistory") && !behaviour_.historyBody.isEmpty()) {
        Response r = Response::json(200, behaviour_.historyBody);
        r.delayMs = behaviour_.callDelayMs;
        return r;
    }
    if (path == QLatin1String("/group/delayhistory")) {
        Json history = Json::object();
        for (const Json* o : outbounds()) {
            const QString type = str(*o, "type");
            // Groups carry no delay of their own here; only the outbounds they choose from are
            // listed.
            if (type == QLatin1String("urltest") || type == QLatin1String("selector"))
                continue;
            history[str(*o, "tag").toStdString()] = {{"delay", behaviour_.delayMs}, {"err", ""}};
        }
        return Response::json(200, dump(Json{{"history", history}}));
    }
    if ((parts.size() == 2 || parts.size() == 3) && parts[0] == QLatin1String("group")) {
        const Json* group = outbound(parts[1]);
        // Only urltest groups are served; a selector gives the same 404 as an unknown tag.
        if (!group || str(*group, "type") != QLatin1String("urltest"))
            return notFound();
        if (parts.size() == 3)
            return parts[2] == QLatin1String("delayUpdateCheck") ? Response::json(200, "{}") : notFound();
        // The key is tested first because reading a missing key through a const Json is undefined
        // behaviour in this library.
        Json members = group->contains("outbounds") ? (*group)["outbounds"] : Json::array();
        Json j = {{"type", "URLTest"}, {"name", parts[1].toStdString()}, {"all", members}};
        // The first member always counts as the chosen one; a group with no members gives an empty
        // name.
        j["now"] = members.is_array() && !members.empty() ? members[0] : Json("");
        j["history"] = Json::array({Json{{"delay", behaviour_.delayMs}}});
        return Response::json(200, dump(j));
    }
    if (path == QLatin1String("/zelvin/mainStack"))
        return Response::json(200, R"({"result":"goroutine 1 [running]:\nmain.main()\n"})");
    if (path == QLatin1String("/zelvin/resetOutboundConnections"))
        return Response::json(200, "{}");
    if (path == QLatin1String("/zelvin/outboundQuery")) {
        const auto route = config_.core.find("route");
        // Works for a missing or null "route" too, since str() then gives an empty string and the
        // default below applies. The chain holds this one tag, with no rules evaluated.
        QString final = route != config_.core.end() ? str(*route, "final") : QString();
        if (final.isEmpty())
            final = QStringLiteral("direct_out");
        return Response::json(200,
                              dump(Json{{"rule", "final"}, {"chain", {final.toStdString()}}, {"err", ""}}));
    }
    if (path == QLatin1String("/zelvin/dnsQueryWithDefaultRouter"))
        return Response::json(200, R"({"tag":"dns_proxy_out","latency":1,"err":"","addr":["198.18.0.1"]})");
    if (path == QLatin1String("/zelvin/dnsQuery")) {
        if (req.method != "POST")
            return Response::json(405, R"({"message":"method not allowed"})");
        Json body;
        try {
            body = Json::parse(req.body.constData(), req.body.constData() + req.body.size());
        } catch (const std::exception&) {
            return Response::json(400, R"({"message":"invalid body"})");
        }
        // Recorded before the reply is chosen, so queries that get a canned reply or an error are
        // counted as well; a body that is not JSON has already been refused and is not.
        dnsQueries_.push_back(body);
        if (!behaviour_.dnsReplyBody.isEmpty()) {
            Response r = Response::json(200, behaviour_.dnsReplyBody);
            r.delayMs = behaviour_.callDelayMs;
            return r;
        }
        const QString tag = str(body, "tag");
        bool known = false;
        // A query brings its own server list, and its "tag" must name one of those servers; the
        // loaded configuration is not consulted. A miss is reported as "err" in a 200 answer.
        if (body.is_object() && body.contains("servers") && body["servers"].is_array())
            for (const Json& s : body["servers"])
                known = known || str(s, "tag") == tag;
        if (!known)
            return Response::json(200, dump(Json{{"err", "dns server not found: " + tag.toStdString()}}));
        return Response::json(200, R"({"latency":1,"addr":["198.18.0.1"]})");
    }
    // Each remote rule set is listed with a count of 0, since nothing is fetched; sets of other
    // types are left out, and without any the result is an empty object.
    if (path == QLatin1String("/zelvin/remoteRuleSetRulesCount")) {
        Json result = Json::object();
        const auto route = config_.core.find("route");
        if (route != config_.core.end() && route->is_object() && route->contains("rule_set") &&
            (*route)["rule_set"].is_array())
            for (const Json& rs : (*route)["rule_set"])
                if (str(rs, "type") == QLatin1String("remote"))
                    result[str(rs, "tag").toStdString()] = 0;
        return Response::json(200, dump(Json{{"result", result}}));
    }
    if (path == QLatin1String("/zelvin/remoteRuleSetStates"))
        return Response::json(200, R"({"cached":{},"failed":{}})");
    return notFound();
}

}  // namespace standin
