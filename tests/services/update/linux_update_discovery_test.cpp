/*
 * Checks how dotted versions are compared and how the updater looks for a newer Linux release. A
 * lookup asks the release catalog first, then the downloads page of the website, and last the API,
 * and the tests steer it by making the earlier sources empty, failing or unusable. The fixture
 * serves these from a fake service on loopback, and the feed installs its routes there before the
 * updater is built. Each lookup returns a JSON object, or none when the three sources give
 * nothing.
 */
#include "config/api_config.h"
#include "core/clock.h"
#include "services/api/api_service.h"
#include "services/update/linux_update_service.h"
#include "services/update/update_version_rules.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/fake_update_feed.h"
#include "support/log_capture.h"
#include "support/loopback_hosts.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using tamrix::Json;
using tamrix::LinuxUpdateService;
using tamrix::toStd;
using tamrix::UpdateVersionRules;
using tamrix::testing::FakeUpdateFeed;
using tamrix::testing::runTask;

namespace {

// One comparison; `sign` is -1, 0 or 1 for a below, equal to or above b.
struct SemverCase {
  const char* a;
  const char* b;
  int sign;
};

TEST(UpdateVersionRules, ComparesDottedVersionsSegmentBySegment) {
  // Missing segments count as zero, so 1.5 equals 1.5.0, and segments compare as numbers, so
  // 1.10.0 is above 1.9.9. A segment that is not wholly a number also counts as zero: "1-beta"
  // reads as 0, which makes 1.6.1-beta equal to 1.6.0 from either side.
  const SemverCase cases[] = {
      {"1.5", "1.5.0", 0},        {"1.10.0", "1.9.9", 1}, {"1.6.1-beta", "1.6.0", 0},
      {"1.6.0", "1.6.1-beta", 0}, {"2", "1.99.99", 1},    {"1.5.4", "1.5.5", -1},
  };
  for (const SemverCase& c : cases) {
    const int order = UpdateVersionRules::compareSemver(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
    // Only the sign is compared, so compareSemver may return any magnitude: an order of 7 becomes
    // 1 - 0 = 1.
    EXPECT_EQ((order > 0) - (order < 0), c.sign) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(UpdateVersionRules::majorOf(QStringLiteral("x.1")), 0);
  // Against 1.5.5 build 30.
  EXPECT_TRUE(UpdateVersionRules::isRemoteNewer(30, QStringLiteral("1.5.5"), 31, QStringLiteral("1.5.5")));
  EXPECT_FALSE(UpdateVersionRules::isRemoteNewer(30, QStringLiteral("1.5.5"), 30, QStringLiteral("1.5.5")));
  // The version decides before the build does: build 99 of 1.5.4 is still older than build 30 of
  // 1.5.5.
  EXPECT_FALSE(UpdateVersionRules::isRemoteNewer(30, QStringLiteral("1.5.5"), 99, QStringLiteral("1.5.4")));
}

// The label becomes part of a file name in the update folder. Slashes turn into underscores while
// dots stay, so "../.." ends up as plain text within one name and cannot climb to a parent folder.
TEST(UpdateVersionRules, FileLabelsStayInsideTheFolder) {
  EXPECT_EQ(UpdateVersionRules::fileLabel(QStringLiteral("1.6.0+41_rc-1")), QStringLiteral("1.6.0+41_rc-1"));
  EXPECT_EQ(UpdateVersionRules::fileLabel(QStringLiteral("../../.ssh/x")), QStringLiteral(".._.._.ssh_x"));
  EXPECT_EQ(LinuxUpdateService::finishedName(QStringLiteral("1.6/../../evil")),
            QStringLiteral("tamrix-linux-x86_64-1.6_.._.._evil.tar.gz"));
  // One underscore for the space and one for the letter outside ASCII.
  EXPECT_EQ(UpdateVersionRules::fileLabel(QStringLiteral("1.6 é")), QStringLiteral("1.6__"));
}

TEST(UpdateVersionRules, PositiveIntegers) {
  EXPECT_EQ(UpdateVersionRules::positiveIntOf(QStringLiteral(" 42 ")), 42);
  EXPECT_EQ(UpdateVersionRules::positiveIntOf(QStringLiteral("42")), 42);
  // Fractions are cut off before the sign test: 2.9 gives 2, while 0.5 becomes 0 and is refused
  // like any other value below one.
  EXPECT_EQ(UpdateVersionRules::positiveIntOf(2.9), 2);
  EXPECT_EQ(UpdateVersionRules::positiveIntOf(0.5), std::nullopt);
  EXPECT_EQ(UpdateVersionRules::positiveIntOf(-3.0), std::nullopt);
  EXPECT_EQ(UpdateVersionRules::positiveIntOf(QStringLiteral("0")), std::nullopt);
  EXPECT_EQ(UpdateVersionRules::positiveIntOf(QStringLiteral("abc")), std::nullopt);
  // 52428800 / (1024 * 1024) = 50, printed with two decimals.
  EXPECT_EQ(UpdateVersionRules::megabytesText(52428800), QStringLiteral("50.00 MB"));
}

// Runs a real ApiService and LinuxUpdateService against the fake service, with the installed
// version pinned to 1.5.5.
class LinuxUpdateDiscoveryTest : public ::testing::Test {
protected:
  void SetUp() override {
    tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
    ASSERT_TRUE(service.start());
    feed.install(service);
    api = std::make_unique<tamrix::ApiService>(
        tamrix::ApiServiceOptions{service.baseUrl(), nullptr, std::nullopt, &clock});
    LinuxUpdateService::Options options;
    options.updateDir = dir.file(QStringLiteral("updates"));
    options.publicBaseUrl = [this] { return service.baseUrl(); };
    options.bundleVersion = [] { return std::optional<QString>(QStringLiteral("1.5.5")); };
    options.clock = &clock;
    updater = std::make_unique<LinuxUpdateService>(*api, options);
  }
  // The host configuration is global to the process, so it is put back for the tests that run
  // afterwards.
  void TearDown() override { tamrix::ApiConfig::configure(tamrix::ServerHostSettings{}); }

  // Builds a usable catalog entry. `build` is Json so that a case can pass the number as a string,
  // and `extra` is applied last, so it can overwrite a default, as with an empty downloadUrl.
  Json release(const char* version, Json build, Json extra = Json::object()) {
    Json r{{"version", version},
           {"buildNumber", build},
           {"downloadUrl", toStd(service.baseUrl() + QStringLiteral("/downloads/") + QString::fromLatin1(version))}};
    for (auto& [key, value] : extra.items()) r[key] = value;
    return r;
  }
  std::optional<Json> check() { return runTask(updater->checkForUpdate()); }

  // Members are destroyed from the bottom up: the updater goes before the ApiService it was given,
  // and both go before the service and the clock they were set up with.
  tamrix::ManualClock clock;
  tamrix::testing::TempDir dir;
  tamrix::testing::FakeService service;
  FakeUpdateFeed feed;
  std::unique_ptr<tamrix::ApiService> api;
  std::unique_ptr<LinuxUpdateService> updater;
};

TEST_F(LinuxUpdateDiscoveryTest, CatalogPicksTheGreatestVersionThenBuildAndSkipsUnusableReleases) {
  struct Case {
    const char* name;
    Json releases;
    const char* latest;
    int64_t build;
  };
  // In the third case 1.9.0 is unavailable and 1.8.0 has no URL, which leaves 1.7.0, whose build
  // "12" is read as the number 12. The last case lacks buildNumber, so `build` is used, and the
  // spaces around its version are trimmed.
  const Case cases[] = {
      {"greater build wins", Json::array({release("1.6.0", 40), release("1.6.0", 41)}), "1.6.0", 41},
      {"a tie keeps the first",
       Json::array({release("1.6.0", 41, {{"sha256", "first"}}), release("1.6.0", 41, {{"sha256", "second"}})}),
       "1.6.0", 41},
      {"unavailable and URL-less are skipped",
       Json::array({release("1.9.0", 1, {{"available", false}}), release("1.8.0", 1, {{"downloadUrl", ""}}),
                    release("1.7.0", "12")}),
       "1.7.0", 12},
      {"build read from `build`", Json::array({Json{{"version", " 1.6.2 "}, {"build", 7}, {"downloadUrl", "u"}}}),
       "1.6.2", 7},
  };
  for (const Case& c : cases) {
    feed.setCatalog(Json{{"releases", c.releases}});
    const std::optional<Json> result = check();
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ((*result)["latestVersion"], c.latest) << c.name;
    EXPECT_EQ((*result)["latestBuild"], c.build) << c.name;
    EXPECT_EQ((*result)["source"], "release_catalog") << c.name;
    EXPECT_EQ((*result)["currentVersion"], "1.5.5");
    EXPECT_EQ((*result)["currentBuild"], 30);
  }
  // Both entries of a tie carry the same version and build, so the loop above cannot tell which
  // one was taken; the sha256 can.
  feed.setCatalog(Json{{"releases", Json::array({release("1.6.0", 41, {{"sha256", "first"}}),
                                                 release("1.6.0", 41, {{"sha256", "second"}})})}});
  EXPECT_EQ((*check())["sha256"], "first");
  // The installed version and build still give a result, only with updateAvailable false. One
  // build more, 31 against 30, is enough to turn it true.
  feed.setCatalog(Json{{"releases", Json::array({release("1.5.5", 30)})}});
  EXPECT_EQ((*check())["updateAvailable"], false);
  feed.setCatalog(Json{{"releases", Json::array({release("1.5.5", 31)})}});
  EXPECT_EQ((*check())["updateAvailable"], true);
}

TEST_F(LinuxUpdateDiscoveryTest, EmptyCatalogFallsToTheWebIndexWithAWarningAndAnAllUnavailableOneSilently) {
  feed.addRelease(FakeUpdateFeed::Release::of(QStringLiteral("1.6.0"), 0, QByteArray(1000, 'a')));
  // The links have no quotes and the second is in capitals, yet it has to be found and its URL is
  // expected in lower case. Choosing 1.10.0 over 1.6.0 needs the numeric comparison; as text,
  // 1.6.0 would win.
  feed.setIndexPage(QByteArrayLiteral(
      "<a href=tamrix-linux-x86_64-v1.6.0.tar.gz>x</a> <a href=TAMRIX-LINUX-X86_64-V1.10.0.TAR.GZ>y</a>"));
  feed.addRelease(FakeUpdateFeed::Release::of(QStringLiteral("1.10.0"), 0, QByteArray(52428800, 'b')));
  {
    // Captured per block, so the warning of this lookup is not counted in the next one.
    tamrix::testing::LogCapture log;
    feed.setCatalog(Json{{"releases", Json::array()}});
    const std::optional<Json> result = check();
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["source"], "website_downloads_index");
    EXPECT_EQ((*result)["latestVersion"], "1.10.0");
    EXPECT_EQ((*result)["downloadUrl"], toStd(service.baseUrl() + "/downloads/tamrix-linux-x86_64-v1.10.0.tar.gz"));
    EXPECT_EQ((*result)["fileSizeBytes"], 52428800);
    EXPECT_EQ((*result)["fileSize"], "50.00 MB");
    EXPECT_EQ((*result)["updateAvailable"], true);
    EXPECT_EQ(log.warningsWith("[LinuxUpdate] No Linux release found in catalog").size(), 1);
  }
  {
    tamrix::testing::LogCapture log;
    // This catalog has an entry, only not an available one, so the website is asked without a
    // warning.
    feed.setCatalog(Json{{"releases", Json::array({release("1.9.0", 1, {{"available", false}})})}});
    const std::optional<Json> result = check();
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["source"], "website_downloads_index");
    EXPECT_TRUE(log.warningsWith("[LinuxUpdate]").isEmpty()) << log.warnings().join('\n').toStdString();
  }
  // No content-length on HEAD: no size keys at all.
  feed.setHeadWithoutLength(true);
  // The catalog is still the one without an available release, so this lookup goes to the website
  // too.
  const std::optional<Json> sizeless = check();
  ASSERT_TRUE(sizeless);
  EXPECT_FALSE(sizeless->contains("fileSizeBytes"));
  EXPECT_FALSE(sizeless->contains("fileSize"));
}

TEST_F(LinuxUpdateDiscoveryTest, AnotherMajorLineOnTheWebsiteIsIgnoredAndTheApiAnswersAsSent) {
  feed.failCatalog(503);
  // Major 2 differs from the installed major 1, so the file is passed over and the lookup moves on
  // to the API.
  feed.setIndexPage(QByteArrayLiteral("tamrix-linux-x86_64-v2.0.0.tar.gz"));
  service.onJson("GET", "/api/v1/updates/check-macos/1.5.5/30",
                 Json{{"updateAvailable", true}, {"latestVersion", "1.6.0"}, {"downloadUrl", "https://x/y.dmg"}});
  tamrix::testing::LogCapture log;
  const std::optional<Json> result = check();
  ASSERT_TRUE(result);
  // The whole object is compared, so the updater may not add keys such as source or currentVersion
  // to the API's answer.
  EXPECT_EQ(*result, (Json{{"updateAvailable", true}, {"latestVersion", "1.6.0"}, {"downloadUrl", "https://x/y.dmg"}}));
  EXPECT_EQ(
      log.warningsWith("[LinuxUpdate] Ignoring legacy website version 2.0.0 for current Linux stream 1.5.5").size(), 1);
  EXPECT_EQ(log.warningsWith("[LinuxUpdate] Release catalog check failed, fallback to website: ").size(), 1);
  EXPECT_EQ(service.countOf("GET", "/api/v1/updates/check-macos/1.5.5/30"), 1);

  // Every source failing gives none and an error line.
  service.onJson("GET", "/api/v1/updates/check-macos/1.5.5/30", Json{{"detail", "boom"}}, 404);
  // The catalog still fails from above, and this page names no package, so the 404 of the API is
  // the last answer left.
  feed.setIndexPage(QByteArrayLiteral("nothing here"));
  EXPECT_EQ(check(), std::nullopt);
  EXPECT_FALSE(log.errors().filter("[LinuxUpdate] Check failed (website + API): ").isEmpty());
}

}  // namespace
