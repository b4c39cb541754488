#pragma once

// A loopback stand-in of the WARP registration service: registration (POST), licence (PUT) and
// account (GET) each answer the reply the test set. The service origin points at it for the test.

#include <QList>

#include "stores/remote_config.h"
#include "support/http_stub_server.h"
#include "support/temp_profile_dir.h"

namespace test {

inline StubResponse warpJsonReply(int status, QByteArray body)
{
    StubResponse r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Error";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    return r;
}

class WarpServiceStubTest : public TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        server.setHandler([this](const StubRequest& request) {
            if (request.method == "POST")
                return registration;
            if (request.method == "PUT")
                return license;
            return account;
        });
        ASSERT_TRUE(server.listen());
        RemoteConfigHosts::current().warpApiHost = QString::fromLatin1(server.baseUrl());
    }
    void TearDown() override
    {
        server.close();
        TempProfileDir::TearDown();
    }

    QList<StubRequest> requestsOf(const QByteArray& method) const
    {
        QList<StubRequest> out;
        for (const StubRequest& r : server.requests())
            if (r.method == method)
                out.append(r);
        return out;
    }

    HttpStubServer server;
    StubResponse registration;
    StubResponse license = warpJsonReply(204, "");
    StubResponse account = warpJsonReply(200, R"({"account_type": "unlimited", "premium_data": 1500000000,
                                                   "warp_plus": true, "license": "bound"})");
};

}  // namespace test
