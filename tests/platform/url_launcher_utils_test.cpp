/*
 * Checks how addresses are completed and how they are handed to the system. The first fixture
 * freezes the clock and compares composed addresses as text, with a signed query and an anchor in
 * one function and a given query in the other. The second fixture replaces the system opener with
 * a lambda that records an address and then accepts, refuses or throws as its flags say, so a test
 * can compare both the returned error and what was opened. Tests that wait for a log line start
 * the log first.
 */
#include "platform/url_launcher_utils.h"

#include <gtest/gtest.h>
#include <QUrl>
#include <QUrlQuery>

#include <stdexcept>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/service_query.h"
#include "support/reset_all_state.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

class UrlLauncherUtilsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected query and the tested one come from separate calls, so a clock that moved
        // between them could make equal cases differ.
        Clock::setSource([] { return LocalTime{1772352000000000LL, 0}; });
    }
    void TearDown() override { test::resetAllState(); }

    // The default body is the same "0" that the first test signs for its expected query; another
    // body gives another signature.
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
    // The signed query goes before the "#", which stays even when the anchor is empty, and an
    // address already ending in "#" gets no second one. After "?x=1" the query is joined with "&".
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
    // If the body were ignored, both signatures would be equal under the frozen clock and this
    // line would fail.
    EXPECT_NE(query.queryItemValue("sign"), AppUrlUtilsPrivate::_getSign("0").first);
}

TEST_F(UrlLauncherUtilsTest, ReorganizationJoinsTheQueryOfAnAbsoluteAddress)
{
    struct Case {
        const char* url;
        std::optional<QString> expected;
    };
    // An empty query, as in "p?", gets no "&" before the added pair, and a fragment stays behind
    // it. Without a scheme and host the result is nullopt, not the unchanged text.
    const std::vector<Case> cases = {
        {"https://a.example/site", "https://a.example/site?_from_=zelvin"},
        {"https://a.example/site?lang=en#top", "https://a.example/site?lang=en&_from_=zelvin#top"},
        {"http://user:pw@a.example:8080/p/q", "http://user:pw@a.example:8080/p/q?_from_=zelvin"},
        {"https://a.example/p?", "https://a.example/p?_from_=zelvin"},
        {"not an address", std::nullopt},
        {"/relative/path", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlLauncherUtils::reorganizationUrl(c.url, "_from_=zelvin"), c.expected) << c.url;
}

class UrlLauncherLoadTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        UrlLauncherUtils::setOpenerForTest([this](const QUrl& url) {
            // Recorded before the outcome is decided, so a refused or throwing attempt is listed
            // too.
            opened.append(url.toString());
            if (throwing)
                throw std::runtime_error("no handler process");
            return accepting;
        });
    }
    static std::optional<QString> load(const QString& url)
    {
        const auto error = test::run(UrlLauncherUtils::loadUrl(url));
        return error ? std::optional<QString>(error->message) : std::nullopt;
    }
    bool waitForLog(const QByteArray& text) const
    {
        // The file is read again on each turn, so a line that reaches it late is still found.
        return test::waitUntil([&] { return readFile("app.log").contains(text); });
    }

    QStringList opened;
    bool accepting = true;
    bool throwing = false;
};

TEST_F(UrlLauncherLoadTest, OnlyWebAndMailAddressesReachTheSystem)
{
    ASSERT_EQ(Log::init(), std::nullopt);
    for (const QString url : {"https://a.example/notice?id=1", "HTTP://a.example", "mailto:help@a.example"}) {
        EXPECT_EQ(load(url), std::nullopt) << url.toStdString();
    }
    // A missing error alone would not show that the opener was reached.
    EXPECT_EQ(opened.size(), 3);

    opened.clear();
    for (const QString url :
         {"file:///etc/passwd", "javascript:alert(1)", "zelvin://install-config?url=x", "smb://host/share",
          "ms-settings:network", "https:///no-host", "mailto:", "help", ""}) {
        EXPECT_EQ(load(url), "launchUrl failed " + url) << url.toStdString();
    }
    EXPECT_TRUE(opened.isEmpty()) << opened.join(", ").toStdString();
    EXPECT_TRUE(waitForLog("WARNING UrlLauncherUtils.loadUrl refused an address of the scheme \"file\""));
}

TEST_F(UrlLauncherLoadTest, TheSystemsRefusalAndExceptionsAreErrors)
{
    ASSERT_EQ(Log::init(), std::nullopt);
    accepting = false;
    EXPECT_EQ(load("https://a.example/x"), "launchUrl failed https://a.example/x");
    // The opener still would refuse, but it looks at this flag first, so the exception's text
    // takes the place of the usual message.
    throwing = true;
    EXPECT_EQ(load("https://a.example/y"), "no handler process");
    EXPECT_TRUE(
        waitForLog("WARNING UrlLauncherUtils.loadUrl exception: https://a.example/y\n no handler process"));
}

}  // namespace
