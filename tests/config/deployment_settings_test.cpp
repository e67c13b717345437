/*
 * Checks how a JSON object turns into DeploymentSettings and how the values reach the code that
 * uses them. The first test goes through fromJson() alone. The others set up a temporary config
 * directory, run AppConfig::init() and read the outcome back from ApiConfig, the encryption and
 * key services and the Telegram link resolver. Those are read through static calls, so applied
 * values last beyond a test until the fixture applies default settings again.
 */
#include "config/deployment_settings.h"

#include "config/api_config.h"
#include "config/app_config.h"
#include "platform/instance_profile.h"
#include "services/crypto/encryption_service.h"
#include "services/keys/ephemeral_key_service.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using tamrix::ApiConfig;
using tamrix::AppConfig;
using tamrix::DeploymentSettings;
using tamrix::Json;

namespace {

// Serves both as text to parse and as the content of a file on disk. The slot id list mixes a
// padded lower-case text, a number and an empty text with a plain one, to show which entries
// survive.
const char* kDeployment = R"({
  "primary_host": "api.example.org",
  "secondary_host": "api2.example.org",
  "ip_fallback_host": "198.51.100.7",
  "further_addresses": ["198.51.100.8", "198.51.100.9", "198.51.100.10"],
  "measure_port": 8443,
  "repair_key_domain_label": "EXAMPLE-REPAIR-KEY-V2",
  "call_audio_key_label": "example-call-audio-1",
  "call_video_key_label": "example-call-video-1",
  "placeholder_account_domain": "nomail.example.org",
  "primary_routing_backend_id": "p1",
  "secondary_routing_backend_id": "s2",
  "integration_site_url": "https://bots.example.org/",
  "public_bot_link_base": "https://t.example.org",
  "telegram_short_host": "tg.example",
  "telegram_long_host": "telegram.example",
  "telegram_www_short_host": "www.tg.example",
  "telegram_www_long_host": "www.telegram.example",
  "strict_state_machine_slot_ids": [" ab12cd ", 5, "", "ZZ99ZZ"]
})";

TEST(DeploymentSettings, EveryValueTheFileGivesWellAndOnlyThose) {
  // A default-constructed object carries the built-in values; comparing with it spares most checks
  // from repeating their text.
  const DeploymentSettings builtIn;
  const DeploymentSettings full = DeploymentSettings::fromJson(Json::parse(kDeployment));
  // The order is part of the check: primary, secondary, then the IP fallback. The further
  // addresses are not among the managed hosts.
  EXPECT_EQ(full.hosts.managedHosts(), (QStringList{"api.example.org", "api2.example.org", "198.51.100.7"}));
  EXPECT_EQ(full.hosts.furtherAddresses[2], "198.51.100.10");
  EXPECT_EQ(full.hosts.measurePort, 8443);
  EXPECT_EQ(full.repairKeyDomainLabel, "EXAMPLE-REPAIR-KEY-V2");
  EXPECT_EQ(full.callAudioKeyLabel, "example-call-audio-1");
  EXPECT_EQ(full.callVideoKeyLabel, "example-call-video-1");
  EXPECT_EQ(full.placeholderAccountDomain, "nomail.example.org");
  EXPECT_EQ(full.primaryRoutingBackendId, "p1");
  EXPECT_EQ(full.secondaryRoutingBackendId, "s2");
  EXPECT_TRUE(builtIn.primaryRoutingBackendId.isEmpty() && builtIn.secondaryRoutingBackendId.isEmpty());
  // Strict call phase rules: for the listed slots only (texts, trimmed, upper-cased), nobody built in.
  EXPECT_EQ(full.strictStateMachineSlotIds, (QStringList{"AB12CD", "ZZ99ZZ"}));
  EXPECT_TRUE(builtIn.strictStateMachineSlotIds.isEmpty());
  // The bot pages' addresses, without a trailing "/".
  EXPECT_EQ(full.integrationSiteUrl, "https://bots.example.org");
  EXPECT_EQ(full.publicBotLinkBase, "https://t.example.org");
  EXPECT_FALSE(builtIn.integrationSiteUrl.endsWith('/'));
  // The fields are given by position: short, long, www short, www long.
  EXPECT_EQ(full.telegramHosts, (tamrix::TelegramLinkResolver::Hosts{"tg.example", "telegram.example", "www.tg.example",
                                                                     "www.telegram.example"}));

  // Values of the wrong kind, empty texts, a short address list and an impossible port keep the
  // built-in value, and keys nobody knows are ignored.
  const DeploymentSettings odd = DeploymentSettings::fromJson(Json::parse(R"({
    "primary_host": "  ", "secondary_host": 7, "further_addresses": ["198.51.100.8"],
    "measure_port": 70000, "call_audio_key_label": null, "placeholder_account_domain": " ",
    "telegram_short_host": "", "telegram_long_host": 3, "integration_site_url": "  ", "public_bot_link_base": 5, "strict_state_machine_slot_ids": "AB12CD",
    "unknown": true})"));
  EXPECT_EQ(odd.hosts.managedHosts(), builtIn.hosts.managedHosts());
  // One address where the full file gives three is too few. The list is refused as a whole, so the
  // built-in addresses stay instead of a mix of both.
  EXPECT_EQ(odd.hosts.furtherAddresses, builtIn.hosts.furtherAddresses);
  // 70000 lies above 65535, the highest port there is.
  EXPECT_EQ(odd.hosts.measurePort, builtIn.hosts.measurePort);
  EXPECT_EQ(odd.callAudioKeyLabel, builtIn.callAudioKeyLabel);
  EXPECT_EQ(odd.placeholderAccountDomain, builtIn.placeholderAccountDomain);
  EXPECT_EQ(odd.telegramHosts, builtIn.telegramHosts);
  EXPECT_EQ(odd.integrationSiteUrl, builtIn.integrationSiteUrl);
  EXPECT_EQ(odd.publicBotLinkBase, builtIn.publicBotLinkBase);
  EXPECT_TRUE(odd.strictStateMachineSlotIds.isEmpty());
  // A JSON value that isn't an object, here an empty array, leaves the built-in settings.
  EXPECT_EQ(DeploymentSettings::fromJson(Json::array()).hosts.primaryHost, builtIn.hosts.primaryHost);
}

class DeploymentFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The default path lies below this directory, so the tests read their own file and not one
    // belonging to the user who runs them.
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
  }
  void TearDown() override {
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv(AppConfig::kServerUrlEnv);
    // init() spreads the file's values to static state; without this step later tests in the same
    // process would start with the example hosts and labels.
    DeploymentSettings::apply(DeploymentSettings{});
  }
  void writeFile(const QByteArray& text) {
    // A failed ASSERT returns from this helper only, so the calling test still goes on to its next
    // line.
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/tamrix"));
    QFile file(dir.path() + "/tamrix/tamrix.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is closed when the local QFile goes out of scope, so the text is on disk before the
    // caller runs init().
    file.write(text);
  }

  tamrix::testing::TempDir dir;
};

TEST_F(DeploymentFileTest, StartUpReadsTheFileAndTheServerOverrideStillWins) {
  EXPECT_EQ(DeploymentSettings::defaultPath(), dir.path() + "/tamrix/tamrix.json");
  writeFile(kDeployment);
  tamrix::testing::runTask(AppConfig::init());
  EXPECT_EQ(ApiConfig::hosts().primaryHost, "api.example.org");
  EXPECT_EQ(AppConfig::apiBaseUrl(), "https://api.example.org");
  EXPECT_EQ(ApiConfig::publicBaseUrl(), "https://api.example.org");
  // The label must be followed directly by a NUL character, so a longer label that merely begins
  // the same way would not pass.
  EXPECT_TRUE(tamrix::EncryptionService::buildRepairKeyCanonicalMessage("c", "d", "p", "1")
                  .startsWith(QStringLiteral("EXAMPLE-REPAIR-KEY-V2") + QChar(u'\0')));
  EXPECT_EQ(tamrix::EphemeralKeyService::videoKeyLabel(), "example-call-video-1");
  // Telegram references are read against the file's link hosts, the short one building the links.
  EXPECT_EQ(tamrix::TelegramLinkResolver::parse("@chan_x").canonicalUrl, "https://tg.example/chan_x");
  // The www form of the long host and the /s/ path both lead to the same channel query as
  // "@chan_x".
  EXPECT_EQ(tamrix::TelegramLinkResolver::parse("https://www.telegram.example/s/chan_x").query, "@chan_x");
  // t.me isn't among the file's link hosts, so it isn't recognised while they are in force.
  EXPECT_FALSE(tamrix::TelegramLinkResolver::parse("https://t.me/chan_x").isTelegramLink);

  // The file is still there for this second init(). The override replaces the active server only:
  // the secondary host checked at the end still comes from the file.
  qputenv(AppConfig::kServerUrlEnv, "http://127.0.0.1:8787");
  tamrix::testing::runTask(AppConfig::init());
  EXPECT_EQ(AppConfig::apiBaseUrl(), "http://127.0.0.1:8787");
  EXPECT_EQ(ApiConfig::publicBaseUrl(), "http://127.0.0.1:8787");
  EXPECT_EQ(ApiConfig::hosts().secondaryHost, "api2.example.org");
}

TEST_F(DeploymentFileTest, AnInstanceWithAProfileReadsADeploymentFileOfItsOwn) {
  // With this profile the path points to tamrix-bob, but writeFile() still writes below plain
  // tamrix. init() therefore finds no file for the instance and the primary host stays built in.
  qputenv(tamrix::platform::InstanceProfile::kEnvironment, "bob");
  EXPECT_EQ(DeploymentSettings::defaultPath(), dir.path() + "/tamrix-bob/tamrix.json");
  writeFile(kDeployment);
  tamrix::testing::runTask(AppConfig::init());
  // Cleared here because TearDown doesn't remove this variable, and a leftover profile would move
  // the path for later tests.
  qunsetenv(tamrix::platform::InstanceProfile::kEnvironment);
  EXPECT_EQ(ApiConfig::hosts().primaryHost, DeploymentSettings{}.hosts.primaryHost);
}

TEST_F(DeploymentFileTest, WithoutAReadableFileTheBuiltInValuesHold) {
  const DeploymentSettings builtIn;
  // No file has been written yet, so this run covers the missing file and the one further down the
  // malformed file.
  tamrix::testing::runTask(AppConfig::init());
  EXPECT_EQ(ApiConfig::hosts().primaryHost, builtIn.hosts.primaryHost);

  // Capturing starts after the first init(), so the single warning counted below comes from the
  // malformed file.
  tamrix::testing::LogCapture logs;
  writeFile("{ not json");
  tamrix::testing::runTask(AppConfig::init());
  EXPECT_EQ(ApiConfig::hosts().primaryHost, builtIn.hosts.primaryHost);
  EXPECT_EQ(tamrix::EncryptionService::repairKeyDomainLabel(), builtIn.repairKeyDomainLabel);
  EXPECT_EQ(tamrix::TelegramLinkResolver::configuredHosts(), builtIn.telegramHosts);
  EXPECT_EQ(logs.warnings().filter("is not a JSON object").size(), 1) << logs.warnings().join('\n').toStdString();
}

}  // namespace
