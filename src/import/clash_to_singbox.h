#pragma once

// Turns one entry of the intermediate proxy model into one core outbound. Refusals are answered as
// short texts naming the offending value in brackets, never thrown; the caller files them with the
// entry's text and discards the partly filled outbound.

#include <QString>
#include <QStringList>
#include <optional>

#include "core/outbound/singbox_outbound_options.h"
#include "foundation/return_result.h"
#include "import/clash_yaml_oubbound_options.h"

class ClashToSingbox {
public:
    // `outbound` is a fresh one (empty texts, port 0) and is filled in place. Absent means complete.
    static std::optional<ReturnResultError> convert(ClashYamlOubboundOptions& entry,
                                                    SingboxOutboundOptions& outbound);
    // The note an import files for an entry that names a private key file: the conversion never carries
    // a key file over. Absent when the entry names none.
    static std::optional<QString> keyFileLeftOut(const ClashYamlOubboundOptions& entry);
    // `convert`, refusing also what the core cannot start: what an import stores.
    static std::optional<ReturnResultError> convertForImport(ClashYamlOubboundOptions& entry,
                                                             SingboxOutboundOptions& outbound);
    // Why the core cannot start a server of the outbound `type` the model still reads and writes, so
    // an import lists it as a problem instead of storing a server that never connects.
    static std::optional<QString> unsupportedByCore(const QString& type);

    // An enabled TLS part; its server name is always set (sni, else the fallback, else the server).
    static SingboxOutboundTLSOptions makeTls(const ClashYamlOubboundOptions& entry,
                                             const ClashYamlOutboundTlsOptions& tls, bool utls,
                                             const std::optional<QString>& fallbackServerName = {});
    // Refuses a uTLS fingerprint the core does not know.
    static std::optional<ReturnResultError> checkTls(const std::optional<SingboxOutboundTLSOptions>& tls);

    static SingboxOutboundTransportOptions makeWsOpts(const std::optional<ClashYamlWSOptions>& ws,
                                                      const QString& server,
                                                      const std::optional<QString>& fallbackServerName,
                                                      const ClashYamlOutboundTlsOptions& tls);
    static SingboxOutboundTransportOptions makeHttpOpts(const ClashYamlHTTPOptions& http,
                                                        const std::optional<QString>& fallbackServerName,
                                                        const QString& server);
    static SingboxOutboundTransportOptions makeHttpupgradeOpts(
        const std::optional<ClashYamlHttpupgradeOptions>& h2);
    static SingboxOutboundTransportOptions makeGrpcOpts(const std::optional<ClashYamlGRPCOptions>& grpc);
    static SingboxOutboundTransportOptions makeXHttpOpts(const ClashYamlOubboundOptions& entry,
                                                         const ClashYamlXHttpOptions& xhttp);
    static SingboxOutboundTransportOptions makeQuicOpts();
    static std::optional<SingboxOutboundMultiplexOptions> makeMux(
        const std::optional<ClashYamlMuxOptions>& mux);

    // "100 Mbps" style rates in megabits per second: a number, one blank and a unit whose first letter
    // (K, M, G, T or P, case counts) scales it. Anything else, or a result out of range, gives none.
    static std::optional<qint64> convertToMbps(const std::optional<QString>& text);

    static std::optional<ReturnResultError> convertShadowsocks(ClashYamlOubboundOptions& entry,
                                                               SingboxOutboundOptions& outbound);
    static std::optional<ReturnResultError> convertShadowsocksr(ClashYamlOubboundOptions& entry,
                                                                SingboxOutboundOptions& outbound);
    static std::optional<ReturnResultError> convertVmess(ClashYamlOubboundOptions& entry,
                                                         SingboxOutboundOptions& outbound);
    static std::optional<ReturnResultError> convertVless(ClashYamlOubboundOptions& entry,
                                                         SingboxOutboundOptions& outbound);
    static std::optional<ReturnResultError> convertTrojan(ClashYamlOubboundOptions& entry,
                                                          SingboxOutboundOptions& outbound);
    static std::optional<ReturnResultError> convertSocks(ClashYamlOubboundOptions& entry,
                                                         SingboxOutboundOptions& outbound);
    static std::optional<ReturnResultError> convertHttp(ClashYamlOubboundOptions& entry,
                                                        SingboxOutboundOptions& outbound);
    static std::optional<ReturnResultError> convertHysteria(ClashYamlOubboundOptions& entry,
                                                            SingboxOutboundOptions& outbound);
    static std::optional<ReturnResultError> convertHysteria2(ClashYamlOubboundOptions& entry,
                                                             SingboxOutboundOptions& outbound);
    static std::optional<ReturnResultError> convertWireguard(ClashYamlOubboundOptions& entry,
                                                             SingboxOutboundOptions& outbound);
    static std::optional<ReturnResultError> convertTuic(ClashYamlOubboundOptions& entry,
                                                        SingboxOutboundOptions& outbound);
    static std::optional<ReturnResultError> convertSSH(ClashYamlOubboundOptions& entry,
                                                       SingboxOutboundOptions& outbound);
    static std::optional<ReturnResultError> convertAnyTls(ClashYamlOubboundOptions& entry,
                                                          SingboxOutboundOptions& outbound);
    static std::optional<ReturnResultError> convertMieru(ClashYamlOubboundOptions& entry,
                                                         SingboxOutboundOptions& outbound);
    static std::optional<ReturnResultError> convertNaive(ClashYamlOubboundOptions& entry,
                                                         SingboxOutboundOptions& outbound);
};

// Port-hopping values of the QUIC protocols.
class SingboxOutboundHysteriaHopConvertHelper {
public:
    // "20000-30000,443" gives ["20000:30000", "443:443"] with the separator ":".
    static std::optional<QStringList> convertPorts(const std::optional<QString>& ports,
                                                   const QString& replaceSplitWith = QStringLiteral(":"));
    // Seconds as "1h1m1s"; 0 gives the empty text.
    static std::optional<QString> convertInterval(const std::optional<qint64>& seconds);
};
