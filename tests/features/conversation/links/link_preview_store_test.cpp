/*
 * Checks how a link in a message turns into a preview card. Telegram links are looked up by a POST
 * to the app's service and fall back to a generic card, web pages are fetched through
 * LinkPreviewService, and the app's own links get no card. A caller starts with request(), waits
 * for isResolved() and then reads preview(), where an empty result after resolving is a final
 * answer. A manual clock steps through the lifetime of stored answers. LinkPreviewService keeps
 * its settings and remembered pages for the whole process, so the test that changes them also
 * resets them.
 */
#include "features/conversation/links/link_preview_store.h"

#include "core/clock.h"
#include "services/api/api_service.h"
#include "services/media/link_previews/link_preview_service.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tamrix;
using namespace std::chrono_literals;
using tamrix::testing::FakeService;
using tamrix::testing::waitUntil;

namespace {

const QString kResolve = QStringLiteral("/api/v1/chat/telegram/resolve");

struct PreviewFixture : ::testing::Test {
  FakeService service;
  bool started = service.start();
  ManualClock clock;
  std::unique_ptr<ApiService> api =
      std::make_unique<ApiService>(ApiServiceOptions{service.baseUrl(), nullptr, QStringLiteral("tok"), nullptr});
  // Reads the fixture's clock, so advancing that clock ages what the store holds. The clock is
  // declared earlier and therefore outlives the store.
  LinkPreviewStore store{std::make_shared<ConversationServer>(api.get()), clock};

  int resolves() const { return service.countOf("POST", kResolve); }
  // Uses EXPECT because ASSERT cannot return from a function with a result. After a timeout it
  // therefore still returns whatever preview() holds.
  std::optional<LinkPreviewData> resolve(const QString& url) {
    store.request(url);
    EXPECT_TRUE(waitUntil([&] { return store.isResolved(url); })) << url.toStdString();
    return store.preview(url);
  }
};

TEST_F(PreviewFixture, CandidatesBecomeCards) {
  ASSERT_TRUE(started);
  // The title comes from "title", then "username", then the fallback's "@chan_x". The site name
  // repeats a real title but is "Telegram" without one. A blank summary gives way to the latest
  // post, and a missing source_url to the channel's own link. Numbers are accepted as text (42
  // becomes "42"), and a candidate that is not an object counts as none.
  const struct {
    const char* name;
    Json reply;
    const char* title;
    const char* site;
    std::optional<QString> description;
    const char* url;
  } cases[] = {
      {"username only", Json{{"candidates", Json::array({Json{{"username", "chan_x"}}})}}, "chan_x", "Telegram",
       std::nullopt, "https://t.me/chan_x"},
      {"numeric title", Json{{"candidates", Json::array({Json{{"title", 42}}})}}, "42", "42", std::nullopt,
       "https://t.me/chan_x"},
      {"full",
       Json{{"candidates", Json::array({Json{{"title", " Канал "},
                                             {"source_url", "https://t.me/s/chan_x"},
                                             {"summary", "  "},
                                             {"latest_post_preview", "Пост"}}})}},
       "Канал", "Канал", QStringLiteral("Пост"), "https://t.me/s/chan_x"},
      {"no candidates: the fallback", Json{{"candidates", Json::array()}}, "@chan_x", "Telegram",
       QStringLiteral("Открыть канал или сообщение Telegram в Tamrix"), "https://t.me/chan_x"},
      {"a candidate that is no map", Json{{"candidates", Json::array({"x"})}}, "@chan_x", "Telegram",
       QStringLiteral("Открыть канал или сообщение Telegram в Tamrix"), "https://t.me/chan_x"},
  };
  for (const auto& c : cases) {
    service.onJson("POST", kResolve, c.reply);
    // Each row asks for the same link, and a store that already held an answer would not ask the
    // service again, hence a new one per row.
    LinkPreviewStore fresh{std::make_shared<ConversationServer>(api.get()), clock};
    const QString url = QStringLiteral("https://t.me/chan_x");
    fresh.request(url);
    ASSERT_TRUE(waitUntil([&] { return fresh.isResolved(url); })) << c.name;
    const auto p = fresh.preview(url);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->title, QString::fromUtf8(c.title)) << c.name;
    EXPECT_EQ(p->siteName, QString::fromUtf8(c.site)) << c.name;
    EXPECT_EQ(p->description, c.description) << c.name;
    EXPECT_EQ(p->url, QString::fromUtf8(c.url)) << c.name;
    EXPECT_EQ(p->host, QStringLiteral("t.me")) << c.name;
  }
  const auto body = service.requestsTo(kResolve).front().json();
  // The query is the channel name taken from the link with "@" in front, not the link itself.
  EXPECT_EQ(body, (Json{{"query", "@chan_x"}, {"max_candidates", 1}, {"post_preview_limit", 1}}));
}

TEST_F(PreviewFixture, OneRequestPerChannelAtATimeAndFor20Minutes) {
  ASSERT_TRUE(started);
  service.onJson("POST", kResolve, Json{{"candidates", Json::array({Json{{"title", "Chan"}}})}});
  QStringList resolved;
  // The signal comes once per link asked for, not once per request sent: the two links below share
  // one POST but give two signals.
  QObject::connect(&store, &LinkPreviewStore::previewResolved, [&](const QString& url) { resolved << url; });
  // The event loop does not run between these two calls, so the first lookup cannot have finished
  // when the second link arrives.
  store.request(QStringLiteral("https://t.me/chan_x"));
  store.request(QStringLiteral("https://t.me/chan_x/7"));  // the same channel while the first runs
  ASSERT_TRUE(waitUntil([&] { return resolved.size() == 2; }));
  EXPECT_EQ(resolves(), 1);

  clock.advance(20min);  // exactly the lifetime: still fresh
  // Another spelling of the same channel has to find the stored answer. It is checked without
  // waiting, so it has to be resolved as soon as request() returns.
  store.request(QStringLiteral("tg://resolve?domain=chan_x"));
  EXPECT_TRUE(store.isResolved(QStringLiteral("tg://resolve?domain=chan_x")));
  EXPECT_EQ(store.preview(QStringLiteral("tg://resolve?domain=chan_x"))->title, QStringLiteral("Chan"));

  // One millisecond past the 20 minutes the answer is stale, and a third spelling of the link has
  // to cause the second POST.
  clock.advance(1ms);
  resolve(QStringLiteral("https://t.me/s/chan_x"));
  EXPECT_EQ(resolves(), 2);
}

TEST_F(PreviewFixture, InvitesAndFailuresShowTheFallback) {
  ASSERT_TRUE(started);
  // This failure is meant for chan_y further down. The count of 0 is read before chan_y is asked
  // for, since that lookup does post.
  service.onJson("POST", kResolve, Json{{"detail", "down"}}, 500);
  const auto invite = resolve(QStringLiteral("https://t.me/+AbCd"));
  ASSERT_TRUE(invite);
  EXPECT_EQ(invite->title, QStringLiteral("Telegram приглашение"));
  EXPECT_EQ(invite->url, QStringLiteral("https://t.me/+AbCd"));
  EXPECT_EQ(resolves(), 0);  // invitations never reach the service

  const auto failed = resolve(QStringLiteral("https://t.me/chan_y"));
  ASSERT_TRUE(failed);
  // A failed lookup ends in the same "@name" title as an empty list of candidates, so the reader
  // still gets a card.
  EXPECT_EQ(failed->title, QStringLiteral("@chan_y"));

  const QString app = QStringLiteral("tamrix://contact/AB12CD");
  store.request(app);
  // Resolved right after request(), with nothing to wait for; the missing card is the answer and
  // not a sign of work in progress.
  EXPECT_TRUE(store.isResolved(app));
  EXPECT_FALSE(store.preview(app));
}

TEST_F(PreviewFixture, WebLinksGetTheCardOfTheirPage) {
  ASSERT_TRUE(started);
  LinkPreviewFetchSettings settings;
  settings.clock = &clock;
  // The fake service listens on loopback, which the link fetch may not reach unless it is allowed
  // here.
  settings.addresses.allowed = {QHostAddress(QHostAddress::LocalHost)};
  LinkPreviewService::setFetchSettings(settings);
  service.on("GET", "/page", [](const tamrix::testing::RecordedRequest&) {
    return tamrix::testing::FakeResponse::text(R"(<title>Страница</title>)", 200, "text/html");
  });
  service.on("GET", "/bare", [](const tamrix::testing::RecordedRequest&) {
    return tamrix::testing::FakeResponse::text("<p>nothing to show</p>", 200, "text/html");
  });
  const QString page = service.baseUrl() + QStringLiteral("/page");
  const auto card = resolve(page);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->title, QStringLiteral("Страница"));
  // A page without a title resolves to no card at all; the generic fallback is for Telegram links.
  EXPECT_FALSE(resolve(service.baseUrl() + QStringLiteral("/bare")));

  // A second store finds the page remembered and draws its card at once.
  LinkPreviewStore other{std::make_shared<ConversationServer>(api.get()), clock};
  // The page is remembered by LinkPreviewService and not by the store, so a new store has the card
  // without waiting and /page is still fetched just once.
  other.request(page);
  EXPECT_TRUE(other.isResolved(page));
  EXPECT_EQ(other.preview(page), card);
  EXPECT_EQ(service.countOf("GET", "/page"), 1);
  // The shared settings point at this fixture's clock, so they have to be dropped before the
  // fixture is destroyed.
  LinkPreviewService::resetForTests();
}

TEST(LinkPreviewStoreDevService, TheDevServiceKnowsNoChannel) {
  FakeService dev;
  tamrix::testing::installDevRoutes(dev);
  ASSERT_TRUE(dev.start());
  ManualClock clock;
  ApiService api(ApiServiceOptions{dev.baseUrl(), nullptr, QStringLiteral("tok"), nullptr});
  LinkPreviewStore store{std::make_shared<ConversationServer>(&api), clock};
  const QString url = QStringLiteral("https://t.me/chan_x");
  store.request(url);
  ASSERT_TRUE(waitUntil([&] { return store.isResolved(url); }));
  EXPECT_EQ(dev.countOf("POST", kResolve), 1);
  // The lookup does reach the dev service, as the count shows, and its reply leads to the
  // fallback. The whole card is compared, not just its title.
  EXPECT_EQ(store.preview(url), LinkPreviewStore::telegramFallback(TelegramLinkResolver::parse(url)));
}

}  // namespace
