// Text and table previews in a real message list over loopback files: which files get one, the
// place they keep while loading, the rows that fall back to the plain file row, the token only on
// the service's file URLs, and the pictures in both themes.
#include "features/conversation/widgets/previews/preview_media_content.h"

#include "config/api_config.h"
#include "features/conversation/widgets/bubbles/bubble_list_fixture.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"
#include "features/conversation/widgets/previews/media_content_chain.h"
#include "services/media/text_file_preview.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/loopback_hosts.h"
#include "support/screenshot.h"

#include <gtest/gtest.h>

using namespace tamrix;
using namespace tamrix::testing;
using Kind = PreviewMediaContent::Kind;

namespace {

// The extension alone is enough for tables and texts, in any letter case, and a text/plain type is
// enough for a file without an extension. Audio differs: song.mp3 counts only when its type is
// given.
TEST(PreviewMediaContentRules, WhichFilesGetAPreview) {
  const struct {
    Json info;
    Kind kind;
  } cases[] = {
      {Json{{"name", "rows.CSV"}}, Kind::table},
      {Json{{"name", "rows.tsv"}, {"mime", "text/tab-separated-values"}}, Kind::table},
      {Json{{"name", "notes.txt"}}, Kind::text},
      {Json{{"name", "README"}, {"mime", "text/plain"}}, Kind::text},
      {Json{{"name", "config.json"}, {"mime", "application/json"}}, Kind::text},
      {Json{{"name", "report.pdf"}, {"mime", "application/pdf"}}, Kind::none},
      {Json{{"name", "archive"}, {"mime", "application/octet-stream"}}, Kind::none},
      {Json{{"name", "song.mp3"}, {"mime", "audio/mpeg"}}, Kind::audio},
      {Json{{"name", "song.mp3"}}, Kind::none},  // the type decides, not the name
  };
  for (const auto& c : cases) EXPECT_EQ(PreviewMediaContent::kindFor(c.info), c.kind) << c.info.dump();
}

class PreviewRows : public ::testing::Test {
protected:
  void SetUp() override {
    // The loopback service is the service's own server.
    ApiConfig::configure(mediaLoopbackHosts());
    ASSERT_TRUE(service.start());
    // Seven non-empty lines and one blank one: one more than the six-line preview can show, so the
    // cut and the dropped blank line are both visible in the expected text.
    service.on("GET", "/api/v1/files/1/download", [](const RecordedRequest&) {
      return FakeResponse::text(
          "# План на неделю\n\nПонедельник: отчёт\nВторник: ревью\nСреда: созвон\n"
          "Четверг: релиз\nПятница: ретро\nСуббота: отдых\n");
    });
    // Against the three columns of the header, the Казань row is one cell short and the
    // Новосибирск row one cell over. Both still count as full rows in the height expected later.
    service.on("GET", "/api/v1/files/2/download", [](const RecordedRequest&) {
      return FakeResponse::text(
          "Город;Население;Регион\nМосква;13 000 000;ЦФО\nКазань;1 300 000\n"
          "Новосибирск;1 600 000;СФО;лишнее\n");
    });
    // The error answer has a text body of its own, which must not be taken for the content of the
    // file.
    service.on("GET", "/api/v1/files/3/download",
               [](const RecordedRequest&) { return FakeResponse::text("Not Found", 404); });
    // Same server and port as the files above but outside the file API path, so it shows that the
    // host alone does not earn a request the token.
    service.on("GET", "/cdn/public.txt", [](const RecordedRequest&) { return FakeResponse::text("public line"); });
  }
  void TearDown() override {
    // The configuration is shared by the whole process, so the defaults are put back for the tests
    // that follow.
    ApiConfig::configure(ServerHostSettings{});
  }

  // The metadata has no MIME type, so the kind of each row is decided by its name alone. Sender 1
  // is the current user and 2 the other side.
  static Message file(int64_t id, bool mine, const char* name, const QString& url) {
    Message m;
    m.id = id;
    m.senderId = mine ? 1 : 2;
    m.type = MessageType::file;
    m.metadata =
        std::make_shared<const Json>(Json{{"file", Json{{"name", name}, {"size", 420}, {"url", url.toStdString()}}}});
    return m;
  }

  void build(bool dark) {
    // Loaded texts are kept outside the fixture's objects. Without this reset a second build, as
    // for the light theme, would find them ready and never show the loading boxes.
    TextFilePreview::resetForTests();
    // By the end of this line the list of an earlier build is gone; the chain and previews it drew
    // through are replaced only further down.
    shown = std::make_unique<Shown>(dark);
    shown->host.resize(480, 900);
    auto& messages = shown->source.messages;
    messages.clear();
    const QDateTime base(QDate::currentDate(), QTime(9, 0), Qt::LocalTime);
    const QString own = service.baseUrl();
    messages = {file(901, false, "план.txt", own + "/api/v1/files/1/download"),
                file(902, true, "города.csv", own + "/api/v1/files/2/download"),
                file(903, false, "пропал.txt", own + "/api/v1/files/3/download"),
                file(904, true, "public.txt", own + "/cdn/public.txt"),
                file(905, false, "отчёт.pdf", own + "/api/v1/files/4/download")};
    // One minute apart, from 9:00 to 9:04 local time, so the rows keep their order within a single
    // day.
    for (size_t i = 0; i < messages.size(); ++i) messages[i].timestamp = base.addSecs(60 * int(i)).toUTC();
    PreviewMediaContent::Services services;
    services.clock = &shown->clock;
    services.token = [] { return std::optional<QString>(QStringLiteral("T0K")); };
    const int port = service.port();
    // Matches by port alone, so it accepts /cdn/public.txt too. Keeping the token off that request
    // is therefore up to the preview code's own look at the URL.
    services.isOwnUrl = [port](const QUrl& url) { return url.port() == port; };
    services.dark = [dark] { return dark; };
    previews = std::make_unique<PreviewMediaContent>(services);
    // The chain and the list receive raw pointers; the fixture keeps ownership of both objects.
    chain = std::make_unique<MediaContentChain>(std::vector<MessageMediaContent*>{previews.get()});
    shown->list->setMediaContent(chain.get());
    shown->host.show();
    shown->list->timelineChanged();
    paint();
  }
  // repaint() draws at once, and processEvents() then delivers whatever is already queued, without
  // waiting for more.
  void paint() {
    shown->list->viewport()->repaint();
    QCoreApplication::processEvents();
  }
  // A row without geometry and a row without media both give an empty rectangle, so an empty
  // result does not tell them apart.
  QRectF mediaBox(const char* id) {
    const auto* g = shown->list->bubbleGeometry(QString::fromLatin1(id));
    return g ? g->mediaBox : QRectF();
  }
  // Repaints on every poll so that the list keeps up with arriving answers. Row 903 counts as
  // settled after its 404, and the PDF row 905 is left out because it has no preview to wait for.
  bool settled() {
    return waitUntil([&] {
      paint();
      for (const char* id : {"901", "902", "903", "904"})
        if (!previews->isSettled(QString::fromLatin1(id))) return false;
      return true;
    });
  }

  FakeService service;
  std::unique_ptr<Shown> shown;
  std::unique_ptr<PreviewMediaContent> previews;
  std::unique_ptr<MediaContentChain> chain;
};

TEST_F(PreviewRows, PreviewsKeepTheirPlaceWhileLoadingAndFallBackWhenThereIsNone) {
  build(true);
  // Before any answer the text and table rows hold their loading boxes.
  const QRectF loading = mediaBox("901");
  ASSERT_FALSE(loading.isEmpty());
  // Room for six lines of 14 plus 8 of padding: 92 below the header, reserved before the real
  // number of lines is known.
  EXPECT_DOUBLE_EQ(loading.height(), PreviewMediaContent::kHeader + 6 * 14 + 8);
  EXPECT_TRUE(mediaBox("905").isEmpty());  // a PDF is not previewed here
  ASSERT_TRUE(settled());
  paint();
  // The lookup names the limits as well as the URL: six lines and 2048 bytes, the same amount the
  // Range header asks for below.
  const std::optional<QString> cached =
      TextFilePreview::cachedText(service.baseUrl() + "/api/v1/files/1/download", 6, 2048);
  ASSERT_TRUE(cached) << "a settled text preview keeps its text";
  const QString text = *cached;
  EXPECT_EQ(text, QStringLiteral("# План на неделю\nПонедельник: отчёт\nВторник: ревью\nСреда: созвон\n"
                                 "Четверг: релиз\nПятница: ретро\n…"));
  // Once loaded, the box follows the actual text instead of the reserved six lines.
  EXPECT_DOUBLE_EQ(mediaBox("901").height(),
                   PreviewMediaContent::kHeader + PreviewMediaContent::textHeight(text, 6) + 8);
  // A header row of 28, three data rows of 22 and 8 of padding: 102 below the preview's header.
  EXPECT_DOUBLE_EQ(mediaBox("902").height(), PreviewMediaContent::kHeader + 28 + 3 * 22 + 8);
  EXPECT_TRUE(mediaBox("903").isEmpty());  // the 404 leaves the plain file row
  EXPECT_FALSE(mediaBox("904").isEmpty());

  // The token goes with the service's file URLs only; each asks for its first bytes.
  const auto txt = service.requestsTo(QStringLiteral("/api/v1/files/1/download"));
  // Exactly one request, although the row was repainted on every poll while it loaded.
  ASSERT_EQ(txt.size(), 1u);
  EXPECT_EQ(txt[0].header("Authorization"), QByteArray("Bearer T0K"));
  // Both ends of a byte range are inclusive, so 0-2047 is 2048 bytes; the table asks for twice as
  // much.
  EXPECT_EQ(txt[0].header("Range"), QByteArray("bytes=0-2047"));
  EXPECT_EQ(service.requestsTo(QStringLiteral("/api/v1/files/2/download"))[0].header("Range"),
            QByteArray("bytes=0-4095"));
  EXPECT_FALSE(service.requestsTo(QStringLiteral("/cdn/public.txt"))[0].hasHeader("Authorization"));

  // A second list over the same files draws them at once, without asking again.
  const size_t asked = service.requests().size();
  // Has no token, clock or other service, so the box can come only from what the first instance
  // left in the shared cache.
  auto again = std::make_unique<PreviewMediaContent>(PreviewMediaContent::Services{});
  MessageBubbleRow row;
  row.message = shown->source.messages[0];
  const auto box = again->boxFor(row);
  ASSERT_TRUE(box);
  EXPECT_TRUE(again->isSettled(QStringLiteral("901")));
  EXPECT_EQ(service.requests().size(), asked);
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
using PicturesPreviewRows = PreviewRows;
TEST_F(PicturesPreviewRows, Screenshots) {
  for (bool dark : {true, false}) {
    build(dark);
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    // Taken right after build() and before settled() waits, so the picture still shows the loading
    // boxes.
    EXPECT_FALSE(saveScreenshot(&shown->host, QStringLiteral("conversation_previews_loading_") + theme).isEmpty());
    ASSERT_TRUE(settled());
    paint();
    EXPECT_FALSE(saveScreenshot(&shown->host, QStringLiteral("conversation_previews_text_csv_") + theme).isEmpty());
  }
}

}  // namespace
