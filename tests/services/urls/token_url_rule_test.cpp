// Where the bearer token may go, asked by every place that puts "Authorization" on a request.
#include "services/urls/token_url_rule.h"

#include "config/api_config.h"
#include "services/urls/file_url_resolver.h"
#include "support/loopback_hosts.h"

#include <gtest/gtest.h>

using tamrix::ApiConfig;
using tamrix::TokenUrlRule;

namespace {

class TokenUrlRuleTest : public ::testing::Test {
protected:
  void SetUp() override {
    ApiConfig::configure(tamrix::testing::namedHosts());
    ApiConfig::applyBaseUrl("https://p.example");
  }
  void TearDown() override { ApiConfig::configure(tamrix::ServerHostSettings{}); }
};

TEST_F(TokenUrlRuleTest, OnlyOurHostsAndNeverInTheClear) {
  struct Case {
    QString url;
    bool token;
  };
  const Case cases[] = {
      {"https://p.example/media/a.jpg", true},
      {"HTTPS://P.EXAMPLE:8443/x", true},
      {"https://s.example/x", true},            // an enabled managed host
      {"https://127.0.0.4/x", true},            // a further address of the primary host
      {"http://p.example/media/a.jpg", false},  // our host, but plain http crosses the network
      {"http://s.example/x", false},
      {"http://127.0.0.3/x", true},   // plain http that stays on this machine
      {"http://127.0.0.2/x", false},  // loopback, but not one of ours
      {"https://p.example.evil.example/x", false},
      {"https://evil.example/p.example", false},
      {"https://p.example@evil.example/x", false},
      {"ftp://p.example/x", false},
      {"ws://p.example/x", false},
      {"/api/v1/files/1/download", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(TokenUrlRule::mayCarryToken(c.url), c.token) << c.url.toStdString();

  // A managed host the user switched off is no place for the token any more.
  ApiConfig::configureRuntimeRouting(true, true, {"p.example"});
  EXPECT_FALSE(TokenUrlRule::mayCarryToken(QString("https://s.example/x")));
  // A development server pinned on loopback is ours over http.
  ApiConfig::applyBaseUrl("http://127.0.0.1:8787");
  EXPECT_TRUE(TokenUrlRule::mayCarryToken(QString("http://127.0.0.1:8787/x")));
  EXPECT_TRUE(tamrix::FileUrlResolver::requiresAuth("http://127.0.0.1:8787/api/v1/files/f/download"));
  EXPECT_FALSE(tamrix::FileUrlResolver::requiresAuth("http://p.example/api/v1/files/f/download"));
}

}  // namespace
