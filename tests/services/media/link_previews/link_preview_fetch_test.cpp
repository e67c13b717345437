// The page fetch of link previews against loopback pages of the fake service: one GET per link,
// the 6-hour memory on the test clock, the answers that give no preview, and the address rule
// that keeps the fetch off this computer and its network.
#include "core/clock.h"
#include "services/media/link_previews/link_preview_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/pending_task.h"

#include <gtest/gtest.h>

namespace link_preview_fetch_test {

using namespace tamrix;
using namespace tamrix::testing;
using namespace std::chrono_literals;

namespace {

const QByteArray kPage = R"(<html><head><meta property="og:title" content="Loopback page"></head></html>)";

FakeResponse html(const QByteArray& body, int status = 200) {
  return FakeResponse::text(body, status, "text/html; charset=utf-8");
}

class LinkPreviewFetch : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    LinkPreviewFetchSettings settings;
    settings.clock = &clock;
    settings.siteAddress = QStringLiteral("https://site.example");
    settings.addresses.allowed = {QHostAddress(QHostAddress::LocalHost)};
    LinkPreviewService::setFetchSettings(settings);
  }
  // The fetch settings point at this fixture's clock: they go before it does.
  void TearDown() override { LinkPreviewService::resetForTests(); }

  QString url(const QString& path) const { return service.baseUrl() + path; }
  std::optional<LinkPreviewData> fetch(const QString& path) {
    return runTask(LinkPreviewService::fetchPreview(url(path)));
  }

  ManualClock clock;
  FakeService service;
};

TEST_F(LinkPreviewFetch, ConcurrentCallersShareOneGetWithTheTwoHeaders) {
  service.on("GET", "/page", [](const RecordedRequest&) { return html(kPage); });
  auto first = startTask(LinkPreviewService::fetchPreview(url("/page")));
  auto second = startTask(LinkPreviewService::fetchPreview(url("/page")));
  ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
  ASSERT_TRUE(first->value && *first->value);
  EXPECT_EQ((*first->value)->title, QStringLiteral("Loopback page"));
  EXPECT_EQ(*first->value, *second->value);
  ASSERT_EQ(service.countOf("GET", "/page"), 1);
  const RecordedRequest& request = service.requests().front();
  EXPECT_EQ(request.header("User-Agent"), QByteArray("Tamrix/LinkPreview (+https://site.example)"));
  EXPECT_EQ(request.header("Accept"), QByteArray("text/html,application/xhtml+xml"));
  EXPECT_EQ(LinkPreviewService::getCachedSync(url("/page")), *first->value);
}

TEST_F(LinkPreviewFetch, AnswersWithoutAPreviewAreRememberedForSixHoursInclusive) {
  service.on("GET", "/missing", [](const RecordedRequest&) { return html(kPage, 404); });
  service.on("GET", "/json", [](const RecordedRequest&) { return FakeResponse::json(Json{{"a", 1}}); });
  service.on("GET", "/page", [](const RecordedRequest&) { return html(kPage); });
  for (const QString& path : {QStringLiteral("/missing"), QStringLiteral("/json")}) {
    EXPECT_EQ(fetch(path), std::nullopt) << path.toStdString();
    EXPECT_EQ(fetch(path), std::nullopt) << path.toStdString();
    EXPECT_EQ(service.countOf("GET", path), 1) << path.toStdString();
  }
  ASSERT_TRUE(fetch("/page"));
  const struct {
    std::chrono::milliseconds advance;
    int requests;  // GETs of /page after the move
    bool cachedSync;
  } steps[] = {
      {5h + 59min, 1, true},
      {1min, 1, true},  // exactly 6 hours: still remembered
      {1s, 2, false},   // fetched again, and remembered anew from then
      {6h, 2, true},
  };
  for (const auto& step : steps) {
    clock.advance(step.advance);
    EXPECT_EQ(LinkPreviewService::getCachedSync(url("/page")).has_value(), step.cachedSync) << step.advance.count();
    EXPECT_TRUE(fetch("/page"));
    EXPECT_EQ(service.countOf("GET", "/page"), step.requests) << step.advance.count();
  }
}

TEST_F(LinkPreviewFetch, AnswersThatGiveNoPreview) {
  const struct {
    const char* path;
    FakeResponse answer;
    bool preview;
  } cases[] = {
      {"/xhtml", FakeResponse::text(kPage, 200, "application/xhtml+xml"), true},
      {"/no-type", FakeResponse::text(kPage, 200, ""), false},
      {"/plain", FakeResponse::text(kPage, 200, "text/plain"), false},
      {"/server-error", html(kPage, 500), false},
      {"/non-authoritative", html(kPage, 203), true},
      {"/site-only", html(R"(<meta property="og:site_name" content="Site">)"), false},
      // Only the first 250,000 characters are searched.
      {"/late-title", html(QByteArray(250'000 - 10, ' ') + kPage), false},
      {"/early-title", html(kPage + QByteArray(400'000, ' ')), true},
      {"/dropped", FakeResponse::dropped(), false},
  };
  for (const auto& c : cases) {
    const FakeResponse answer = c.answer;
    service.on("GET", c.path, [answer](const RecordedRequest&) { return answer; });
    EXPECT_EQ(fetch(c.path).has_value(), c.preview) << c.path;
  }
  // A tamrix link is never fetched.
  const size_t sent = service.requests().size();
  EXPECT_EQ(runTask(LinkPreviewService::fetchPreview(QStringLiteral("tamrix://contact/AB12CD"))), std::nullopt);
  EXPECT_EQ(service.requests().size(), sent);
}

TEST_F(LinkPreviewFetch, ReadingStopsAtOneMebibyte) {
  // A page that never ends: the preview comes from its first MiB instead of waiting for the end.
  service.on("GET", "/endless", [](const RecordedRequest&) {
    FakeResponse r = html({});
    r.stream = [](QTcpSocket* socket) { socket->write(kPage + QByteArray(1536 * 1024, ' ')); };
    return r;
  });
  auto task = startTask(LinkPreviewService::fetchPreview(url("/endless")));
  ASSERT_TRUE(waitUntil([&] { return task->done; }));
  ASSERT_TRUE(task->value && *task->value);
  EXPECT_EQ((*task->value)->title, QStringLiteral("Loopback page"));
}

TEST_F(LinkPreviewFetch, TimesOutAfterFiveSecondsOfTheTestClock) {
  service.on("GET", "/slow", [](const RecordedRequest&) {
    FakeResponse r = html({});
    r.stream = [](QTcpSocket*) {};  // the head, and then nothing
    return r;
  });
  auto task = startTask(LinkPreviewService::fetchPreview(url("/slow")));
  ASSERT_TRUE(waitUntil([&] { return service.countOf("GET", "/slow") == 1; }));
  ASSERT_TRUE(waitForArmedTimer(clock, 5s));
  clock.advance(4999ms);
  // The answer never comes, so only the time-out ends the fetch, and it has a millisecond left.
  EXPECT_TRUE(waitForTimerArmedFor(clock, 1ms));
  EXPECT_FALSE(task->done);
  clock.advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return task->done; }));
  EXPECT_EQ(*task->value, std::nullopt);
}

TEST_F(LinkPreviewFetch, RedirectsAreFollowedByHandAndCheckedHopByHop) {
  FakeService foreign;  // 127.0.0.2: loopback too, but not among the allowed addresses
  ASSERT_TRUE(foreign.start(0, QHostAddress(QStringLiteral("127.0.0.2"))));
  foreign.on("GET", "/page", [](const RecordedRequest&) { return html(kPage); });
  service.on("GET", "/page", [](const RecordedRequest&) { return html(kPage); });
  for (int i = 1; i <= 6; ++i) {
    service.on("GET", QStringLiteral("/hop%1").arg(i), [i](const RecordedRequest&) {
      const QByteArray next = i == 1 ? QByteArray("/page") : "/hop" + QByteArray::number(i - 1);
      return html({}, 302).withHeader("Location", next);
    });
  }
  const QString foreignUrl = foreign.baseUrl() + QStringLiteral("/page");
  service.on("GET", "/away", [foreignUrl](const RecordedRequest&) {
    return html({}, 301).withHeader("Location", foreignUrl.toUtf8());
  });
  EXPECT_TRUE(fetch("/hop5"));   // five redirects
  EXPECT_FALSE(fetch("/hop6"));  // the sixth is not followed
  EXPECT_EQ(service.countOf("GET", "/page"), 1);
  EXPECT_FALSE(fetch("/away"));
  EXPECT_TRUE(foreign.requests().empty());
  // A hop off the web is not followed either.
  int n = 0;
  for (const char* location : {"file:///etc/passwd", "ftp://127.0.0.1/x", "tamrix://contact/AB12CD"}) {
    const QByteArray to(location);
    const QString path = QStringLiteral("/off-web-%1").arg(n++);
    service.on("GET", path, [to](const RecordedRequest&) { return html({}, 302).withHeader("Location", to); });
    EXPECT_FALSE(fetch(path)) << location;
  }
}

TEST(LinkPreviewFetchRule, LocalAddressesAreRefusedByDefault) {
  ManualClock clock;
  FakeService service;
  ASSERT_TRUE(service.start());
  service.on("GET", "/page", [](const RecordedRequest&) { return html(kPage); });
  LinkPreviewFetchSettings settings;
  settings.clock = &clock;
  // A name that resolves to a private address is refused as well as a loopback literal.
  settings.resolve = [](QString) -> QCoro::Task<QList<QHostAddress>> {
    co_return QList<QHostAddress>{QHostAddress(QStringLiteral("93.184.216.34")),
                                  QHostAddress(QStringLiteral("10.0.0.7"))};
  };
  LinkPreviewService::setFetchSettings(settings);
  EXPECT_EQ(runTask(LinkPreviewService::fetchPreview(service.baseUrl() + QStringLiteral("/page"))), std::nullopt);
  EXPECT_EQ(runTask(LinkPreviewService::fetchPreview(QStringLiteral("http://intranet.example/"))), std::nullopt);
  EXPECT_TRUE(service.requests().empty());
  LinkPreviewService::resetForTests();
}

}  // namespace

}  // namespace link_preview_fetch_test
