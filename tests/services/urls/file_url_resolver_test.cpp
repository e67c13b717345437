/*
 * Checks how stored paths and file references become URLs, which URLs may carry the bearer token,
 * and which links pass as plain web links. The resolver and the token check read the static
 * ApiConfig, so the fixture sets hosts and base before each test and resets them afterwards. Some
 * tests change that configuration halfway to show that the answers follow it.
 */
#include "services/urls/file_url_resolver.h"

#include "config/api_config.h"
#include "support/loopback_hosts.h"

#include <gtest/gtest.h>

using tamrix::ApiConfig;
using tamrix::FileUrlResolver;
using tamrix::Json;

namespace {

class FileUrlResolverTest : public ::testing::Test {
protected:
  void SetUp() override {
    ApiConfig::configure(tamrix::testing::namedHosts());
    ApiConfig::applyBaseUrl("https://p.example");
  }
  void TearDown() override { ApiConfig::configure(tamrix::ServerHostSettings{}); }
};

TEST_F(FileUrlResolverTest, RelativePaths) {
  const FileUrlResolver active;
  const FileUrlResolver own(QString("https://media.example/api/v1/"));
  const FileUrlResolver slashed(QString("https://media.example/"));
  struct Case {
    const FileUrlResolver* resolver;
    QString path, expected;
  };
  const Case cases[] = {
      {&active, "uploads/a.png", "https://p.example/uploads/a.png"},
      {&active, " /uploads/a.png ", "https://p.example/uploads/a.png"},
      {&active, "HTTPS://x.example/a", "https://p.example/HTTPS://x.example/a"},
      {&active, "https://x.example/a", "https://x.example/a"},
      {&active, "   ", ""},
      {&own, "/f", "https://media.example/f"},
      {&slashed, "/f", "https://media.example//f"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.resolver->resolveRelative(c.path), c.expected) << c.path.toStdString();
  // The base already ends in /api/v1/, which must not appear twice.
  EXPECT_EQ(own.buildApiDownloadUrl(QString("f1")), "https://media.example/api/v1/files/f1/download");
  EXPECT_EQ(active.buildApiDownloadUrl(QString(" ")), "");
  EXPECT_EQ(active.buildApiDownloadUrl(std::nullopt), "");
  // An id is one path segment.
  EXPECT_EQ(active.buildApiDownloadUrl(QString("a/../b")), "https://p.example/api/v1/files/a%2F..%2Fb/download");
  // Percent-encoding leaves dots alone, so this id would remain a step to the parent folder; it
  // yields no URL instead.
  EXPECT_EQ(active.buildApiDownloadUrl(QString("..")), "");
  // A resolver without its own base follows the active server.
  ApiConfig::applyBaseUrl("https://s.example");
  // The same object as above gives a new host, so it does not keep the base from its construction.
  EXPECT_EQ(active.resolveRelative("x"), "https://s.example/x");
}

TEST_F(FileUrlResolverTest, FileAndPreviewReferences) {
  const FileUrlResolver r;
  struct Case {
    Json file, metadata;
    std::optional<QString> expected;
  };
  // An id leads to the download route ahead of a relative url, and metadata is consulted when the
  // file has neither. The last two rows differ on purpose: no reference at all gives nullopt, an
  // empty id gives an empty string.
  const Case cases[] = {
      {{{"id", "f1"}, {"url", "/uploads/x.png"}}, nullptr, QString("https://p.example/api/v1/files/f1/download")},
      {{{"url", "/uploads/x.png"}}, nullptr, QString("https://p.example/uploads/x.png")},
      {{{"id", 7}, {"url", "https://cdn.example/x.png"}}, nullptr, QString("https://cdn.example/x.png")},
      {Json::object(), {{"file_id", "m1"}}, QString("https://p.example/api/v1/files/m1/download")},
      {{{"_id", "u1"}}, {{"file_url", "files/u1"}}, QString("https://p.example/files/u1")},
      {{{"public_url", "/pub/x"}}, Json::object(), QString("https://p.example/pub/x")},
      {Json::object(), Json::object(), std::nullopt},
      {{{"id", ""}}, nullptr, QString("")},
  };
  for (const auto& c : cases) EXPECT_EQ(r.resolveFileUrl(c.file, c.metadata), c.expected) << c.file.dump();

  EXPECT_EQ(r.resolvePreviewUrl(Json{{"thumbnail_url", "/t"}, {"preview_url", "/p"}}, std::nullopt),
            "https://p.example/p");
  // A blank preview_url counts as absent, so the next candidate is used; the fallback argument
  // comes into play when no field has a value.
  EXPECT_EQ(r.resolvePreviewUrl(Json{{"preview_url", "  "}, {"thumb_url", "/t"}}, std::nullopt), "https://p.example/t");
  EXPECT_EQ(r.resolvePreviewUrl(Json::object(), QString("/fallback")), "https://p.example/fallback");
  EXPECT_EQ(r.resolvePreviewUrl(nullptr, std::nullopt), std::nullopt);
}

TEST_F(FileUrlResolverTest, BearerTokenOnlyForOurOwnHosts) {
  struct Case {
    QString url;
    bool auth;
  };
  // Scheme, host and path must all fit. The host is compared as a whole, so p.example.evil.example
  // does not pass for p.example.
  const Case cases[] = {
      {"https://p.example/api/v1/files/f1/download", true},
      {"https://s.example/api/v1/chat/5/media", true},           // an enabled managed host
      {"https://p.example/public/a.png", false},                 // not the file or chat API
      {"https://evil.example/api/v1/files/f1/download", false},  // a link from a message elsewhere
      {"http://p.example/api/v1/files/f1/download", false},      // never in the clear
      {"https://p.example.evil.example/api/v1/files/x", false},
      {"  ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FileUrlResolver::requiresAuth(c.url), c.auth) << c.url.toStdString();
  ApiConfig::configureRuntimeRouting(true, true, {"p.example"});
  // The same URL was accepted before the routing call, so the host list is read afresh on each
  // check.
  EXPECT_FALSE(FileUrlResolver::requiresAuth("https://s.example/api/v1/chat/5/media"));
  ApiConfig::applyBaseUrl("http://127.0.0.1:8787");
  // Plain http is accepted here, where the active base is itself an http loopback address.
  EXPECT_TRUE(FileUrlResolver::requiresAuth("http://127.0.0.1:8787/api/v1/files/f1/download"));
}

TEST_F(FileUrlResolverTest, SafeHttpUrl) {
  // Blanks around the link are removed and the rest is returned as written. Unlike in
  // resolveRelative, an uppercase scheme is recognised. Other schemes, or none, give nullopt.
  EXPECT_EQ(tamrix::safeHttpUrl(QString("  https://x.example/a  ")), "https://x.example/a");
  EXPECT_EQ(tamrix::safeHttpUrl(QString("HTTP://x.example")), "HTTP://x.example");
  EXPECT_EQ(tamrix::safeHttpUrl(QString("javascript:alert(1)")), std::nullopt);
  EXPECT_EQ(tamrix::safeHttpUrl(QString("x.example/a")), std::nullopt);
  EXPECT_EQ(tamrix::safeHttpUrl(QString(" ")), std::nullopt);
  EXPECT_EQ(tamrix::safeHttpUrl(std::nullopt), std::nullopt);
}

}  // namespace
