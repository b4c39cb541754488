/*
 * Tests how an address is completed with the signed query parameters and an anchor before it is
 * opened. Expected addresses are built from parameters computed separately through AppUrlUtils, so
 * both computations must see the same time and body value.
 */
#include "online/url_launcher_utils.h"

#include <gtest/gtest.h>
#include <QUrl>
#include <QUrlQuery>

#include "foundation/clock.h"
#include "foundation/service_query.h"
#include "support/reset_all_state.h"
#include "support/wait.h"

namespace {

class UrlLauncherUtilsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed clock keeps a value that depends on time equal between the expected parameters
        // and those in the completed address.
        Clock::setSource([] { return LocalTime{1772352000000000LL, 0}; });
    }
    void TearDown() override { test::resetAllState(); }

    static QString complete(const QString& url, const QString& anchor = {}, const QString& body = "0")
    {
        return test::run(UrlLauncherUtils::reorganizationUrlWithAnchor(url, anchor, body));
    }
};

TEST_F(UrlLauncherUtilsTest, SignedQueryJoinsTheAddressAndTheAnchorFollows)
{
    const QString params = test::run(AppUrlUtils::getQueryParamsForUrl("0"));
    struct Case {
        const char* url;
        const char* anchor;
        QString expected;
    };
    // An existing query is continued with "&" instead of "?". The "#" is written even for an empty
    // anchor, and one already present is not doubled.
    const std::vector<Case> cases = {
        {"https://a.example/p", "", "https://a.example/p?" + params + "#"},
        {"https://a.example/p?x=1", "", "https://a.example/p?x=1&" + params + "#"},
        {"https://a.example/p", "faq", "https://a.example/p?" + params + "#faq"},
        {"https://a.example/p#", "", "https://a.example/p?" + params + "#"},
        // Not an address: only the anchor part is added.
        {"not an address", "a", "not an address#a"},
        {"", "", "#"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(complete(c.url, c.anchor), c.expected) << c.url;
}

TEST_F(UrlLauncherUtilsTest, TheBodyValueEntersTheSignature)
{
    const QUrlQuery query(QUrl(complete("https://a.example/p", {}, "isp-1")));
    EXPECT_EQ(query.queryItemValue("sign"), AppUrlUtilsPrivate::_getSign("isp-1").first);
    // Without this comparison the test would also pass if the body value were ignored.
    EXPECT_NE(query.queryItemValue("sign"), AppUrlUtilsPrivate::_getSign("0").first);
}

}  // namespace
