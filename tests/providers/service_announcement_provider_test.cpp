/*
 * Checks how an announcement from the server becomes a banner, what remains of it after a restart,
 * and which links may be handed to the system. Showing and dismissing go through one provider and
 * its preferences; the link check is a static call that gets the opener as a function.
 */
#include "providers/service_announcement_provider.h"

#include "platform/preferences.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace tamrix;

using tamrix::testing::LogCapture;

TEST(ServiceAnnouncementProvider, ShowDismissAndRestart) {
  tamrix::testing::TempDir dir;
  auto prefs = platform::Preferences::open(dir.path());
  ASSERT_TRUE(prefs);
  {
    ServiceAnnouncementProvider provider(*prefs);
    EXPECT_FALSE(provider.isVisible());
    int notified = 0;
    QObject::connect(&provider, &ServiceAnnouncementProvider::changed, [&] { ++notified; });

    // A number as title is turned into text, and the fields left out, body and link, get their
    // defaults.
    provider.showAnnouncement(Json{{"title", 42}, {"action", "update"}});
    ASSERT_TRUE(provider.current());
    EXPECT_EQ(provider.current()->title, QStringLiteral("42"));
    EXPECT_EQ(provider.current()->body, QStringLiteral("Для работы звонков необходимо обновить приложение."));
    EXPECT_EQ(provider.current()->downloadUrl, QString::fromLatin1(ServiceAnnouncementProvider::kDefaultSiteUrl));
    EXPECT_TRUE(provider.isVisible());

    provider.dismiss();
    EXPECT_FALSE(provider.isVisible());
    EXPECT_EQ(prefs->getBool(ServiceAnnouncementProvider::kDismissedKey), true);

    // The stored dismissed flag belongs to the earlier banner and does not hold back a new one.
    provider.showAnnouncement(Json{{"body", "Second"}});
    EXPECT_TRUE(provider.isVisible());
    EXPECT_EQ(provider.current()->title, QStringLiteral("⚠️ Важное обновление"));
    EXPECT_EQ(provider.current()->body, QStringLiteral("Second"));
    // Show, dismiss, show: one notification each.
    EXPECT_EQ(notified, 3);
    provider.dismiss();
  }
  // After a restart: no banner until one arrives, the flag still reads true.
  auto reopened = platform::Preferences::open(dir.path());
  ServiceAnnouncementProvider restarted(*reopened);
  EXPECT_TRUE(restarted.dismissed());
  EXPECT_FALSE(restarted.current());
  EXPECT_FALSE(restarted.isVisible());
}

TEST(ServiceAnnouncementProvider, OnlyWebLinksAreOpened) {
  LogCapture logs;
  const std::pair<const char*, bool> cases[] = {
      {"https://tamrix.app/download", true}, {"http://example.org", true},  {"HTTPS://Example.org/x", true},
      {"file:///etc/passwd", false},         {"javascript:alert(1)", false}, {"tamrix://open", false},
      {"https://", false},                   {"", false},
  };
  for (const auto& [url, opens] : cases) {
    std::vector<QUrl> opened;
    // The opener reports success, so a false result means that the link was refused before
    // reaching it.
    const bool handed = ServiceAnnouncementProvider::openSiteLink(QString::fromLatin1(url), [&](const QUrl& u) {
      opened.push_back(u);
      return true;
    });
    EXPECT_EQ(handed, opens) << url;
    EXPECT_EQ(opened.size(), opens ? 1u : 0u) << url;
  }
  // One warning for each of the five refused links.
  EXPECT_EQ(logs.warnings().size(), 5);
}

}  // namespace
