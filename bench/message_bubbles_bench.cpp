// The message bubbles in the painted list: 2,000 fixture messages of every kind drawn so far
// (texts, replies to files, forwards, files with their facts, uploads, voice fallbacks, each call
// result, system lines, reactions), at 1280 x 900 with about 50 rows visible. (a) repainting the
// visible rows at rest; (b) wheel steps of 120 px from the newest end to the oldest and back, one
// frame each. Frame p50 and p95 against two floors, the same rows as plain text lines
// (`*_vs_floor`) and the fair one, the same rows' text laid out once each with `QTextLayout` and
// drawn with a bare `QPainter`, no kit (`*_vs_text_floor`), and the
// file existence checks per frame, overall and in frames whose rows did not change (aim: none).
// Every tenth row is media painted by the conversation's media content: a network picture, an
// encrypted picture (its bytes decrypted at once, decoded on the pool), a video circle over its
// shadow, and the file rows above; pictures are never decoded on the UI thread, so frames at rest
// stay as cheap as the text rows around them.
// Aim: p95 under 16 ms and within 3x the fair floor. Run by hand:
//   build/bench/message_bubbles_bench
#include "bench_message_rows.h"
#include "bench_text_floor.h"
#include "core/background_pool.h"
#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "features/chat/data/mappers/message_file_facts.h"
#include "features/conversation/widgets/media/conversation_media_content.h"
#include "features/conversation/widgets/message_list_view.h"
#include "services/media/image_load_stats.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace tamrix;

constexpr int kMessages = 2000;
constexpr QSize kViewSize(1280, 900);
constexpr double kWheelStep = 120;

int statCalls = 0;

QApplication& app() {
  static int argc = 1;
  static char name[] = "message_bubbles_bench";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto a = std::make_unique<QApplication>(argc, argv);
    limitToolkitThreadPool();  // as the program runs: the figures are the program's
    MessageFileFacts::setExistsProbe([](const QString&) {
      ++statCalls;
      return false;
    });
    return a;
  }();
  return *instance;
}

class Fixture final : public bench::BenchMessageRows {
public:
  Fixture() {
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-kMessages * 60);
    const char* calls[] = {R"({"result":"completed","duration":59})", R"({"result":"missed"})",
                           R"({"result":"cancelled"})", R"({"result":"declined","duration":3})",
                           R"({"result":"answered_elsewhere"})"};
    auto file = std::make_shared<Message>();
    file->content = QStringLiteral("отчёт");
    file->metadata =
        std::make_shared<const Json>(Json::parse(R"({"file":{"name":"a.pdf","local_path":"/tmp/a.pdf"}})"));
    for (int i = 0; i < kMessages; ++i) {
      Message m;
      m.id = i + 1;
      m.senderId = i % 3 == 0 ? 1 : 2;
      m.senderName = QStringLiteral("Вера");
      m.timestamp = start.addSecs(i * 60);
      m.isDelivered = true;
      m.isRead = i % 2 == 0;
      m.content = QStringLiteral("Сообщение для проверки пузырей с переносом строк ").repeated(1 + i % 3);
      switch (i % 11) {
        case 1:
          m.replyToMessage = file;
          break;
        case 2:
          m.type = MessageType::file;
          m.metadata = std::make_shared<const Json>(Json::parse(R"({"file":{"name":"план.xlsx","size":48213}})"));
          break;
        case 3:
          m.type = MessageType::voice;
          break;
        case 4:
          m.type = MessageType::call;
          m.metadata = std::make_shared<const Json>(Json::parse(calls[(i / 10) % 5]));
          m.reactions = {{"x", 2, QStringLiteral("👍"), {}}, {"x", 1, QStringLiteral("❤"), {}}};
          break;
        case 5:
          m.type = MessageType::system;
          m.content = QStringLiteral("Вера изменила название чата");
          break;
        case 6:
          m.isForwarded = true;
          m.forwardedFromSenderName = QStringLiteral("Олег");
          m.reactions = {{"x", 1, QStringLiteral("🔥"), {}}};
          break;
        case 7:
          m.type = MessageType::file;
          m.sendStatus = MessageSendStatus::sending;
          m.metadata = std::make_shared<const Json>(
              Json::parse(R"({"file":{"name":"видео.mp4","pipeline_stage":"uploading","upload_progress":0.3}})"));
          break;
        case 8:
          // Link-rich text: web links and a contact id, laid out with their formats; every other one
          // with a Telegram link and its resolved preview card.
          m.content = QStringLiteral("Смотри https://example.com/report/%1, www.example.org/a?b=2 и id: ab12cd — ")
                          .arg(i)
                          .repeated(1 + i % 2);
          if (i % 20 == 18) m.content = QStringLiteral("Канал https://t.me/chan_%1 и отчёт https://example.com").arg(i);
          break;
        case 9:
          // Bot-formatted text with a spoiler and a keyboard of three and one buttons.
          m.content = QStringLiteral("Итоги: **жирный** курсив код ссылка скрыто, и ещё строка текста %1").arg(i);
          m.entities = QList<MessageEntity>{{QStringLiteral("bold"), 7, 10, std::nullopt},
                                            {QStringLiteral("italic"), 18, 6, std::nullopt},
                                            {QStringLiteral("code"), 25, 3, std::nullopt},
                                            {QStringLiteral("text_link"), 29, 6, QStringLiteral("https://example.com")},
                                            {QStringLiteral("spoiler"), 36, 6, std::nullopt}};
          m.metadata = std::make_shared<const Json>(Json::parse(
              R"({"reply_markup":{"inline_keyboard":[[{"text":"Да","callback_data":"y"},{"text":"Нет","callback_data":"n"},)"
              R"({"text":"Сайт","url":"https://example.com"}],[{"text":"Подробнее о том, что будет дальше","callback_data":"m"}]]}})"));
          break;
        case 0:
          // Emoji-only texts of one to seven emojis.
          if (i % 20 == 0) m.content = QStringLiteral("👍🎉🚀🌟🍕🎈🔥").left(2 * (1 + (i / 20) % 7));
          break;
        case 10: {
          const int kind = (i / 11) % 3;
          const std::string url = "https://h.example/api/v1/files/" + std::to_string(i) + "/download";
          if (kind == 0) {
            m.type = MessageType::image;
            m.content = QStringLiteral("Снимок с подписью");
            m.metadata = std::make_shared<const Json>(
                Json{{"file", Json{{"mime", "image/jpeg"}, {"url", url}, {"width", 1600}, {"height", 1200}}}});
          } else if (kind == 1) {
            m.type = MessageType::image;
            m.metadata = std::make_shared<const Json>(Json{{"file", Json{{"id", std::to_string(i)},
                                                                         {"mime", "image/jpeg"},
                                                                         {"url", url},
                                                                         {"nonce", "bm9uY2U="},
                                                                         {"mac", "dGFn"},
                                                                         {"encrypted_keys", Json{{"1:d", "k"}}},
                                                                         {"encrypted_payload", true}}}});
          } else {
            m.type = MessageType::video;
            m.metadata = std::make_shared<const Json>(
                Json{{"message_subtype", "video_circle"}, {"file", Json{{"name", "c.mp4"}, {"url", url}}}});
          }
          break;
        }
        default:
          break;
      }
      messages.push_back(std::move(m));
    }
  }
  // The cards of the Telegram links, resolved; the list reads them as the conversation keeps them.
  void decorateBubble(MessageBubbleRow& row) const override {
    if (!row.message.content.contains(QStringLiteral("t.me/"))) return;
    row.linkPreview =
        LinkPreviewData{QStringLiteral("https://t.me/chan"),     QStringLiteral("t.me"), QStringLiteral("chan"),
                        QStringLiteral("Последний пост канала"), std::nullopt,           QStringLiteral("Telegram")};
  }
};

// The floor: the same rows as one plain text line each, spaced at the bubbles' average
// height, so the same number of rows is on screen.
class FloorView final : public QAbstractScrollArea {
public:
  FloorView(const Fixture& source, double rowHeight, QWidget* parent)
      : QAbstractScrollArea(parent), _source(source), _row(rowHeight) {}
  double maxExtent() const { return std::max(0.0, _source.count() * _row - viewport()->height()); }
  void scrollToPixels(double pixels) { _pixels = std::clamp(pixels, 0.0, maxExtent()); }
  double pixels() const { return _pixels; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(viewport());
    painter.setPen(Qt::white);
    const double h = viewport()->height();
    for (int row = int(_pixels / _row); row < _source.count(); ++row) {
      const double bottom = h - (row * _row - _pixels);
      if (bottom < 0) break;
      painter.drawText(QRectF(12, bottom - _row, 900, _row), Qt::AlignVCenter,
                       _source.at(_source.count() - 1 - row).content);
    }
  }

private:
  const Fixture& _source;
  double _row;
  double _pixels = 0;
};

template <typename View>
struct Page {
  GlassThemeHost host{GlassStyle::darkStyle()};
  View* view = nullptr;
  QImage frame{kViewSize, QImage::Format_ARGB32_Premultiplied};
  void paint() {
    QPainter painter(&frame);
    host.render(&painter);
  }
};

struct Times {
  double p50 = 0, p95 = 0;
};
Times percentiles(std::vector<double> frames) {
  std::sort(frames.begin(), frames.end());
  if (frames.empty()) return {};
  return {frames[frames.size() / 2], frames[std::min(frames.size() - 1, size_t(frames.size() * 0.95))]};
}

template <typename PageT>
Times wheel(PageT& page, std::vector<int>* stats) {
  std::vector<double> frames;
  auto step = [&](double to) {
    const int before = statCalls;
    QElapsedTimer timer;
    timer.start();
    page.view->scrollToPixels(to);
    page.paint();
    frames.push_back(timer.nsecsElapsed() / 1e6);
    if (stats) stats->push_back(statCalls - before);
  };
  while (page.view->pixels() < page.view->maxExtent()) step(page.view->pixels() + kWheelStep);
  while (page.view->pixels() > 0) step(page.view->pixels() - kWheelStep);
  return percentiles(frames);
}

template <typename PageT>
Times atRest(PageT& page, int frames, int* stats) {
  std::vector<double> times;
  const int before = statCalls;
  for (int i = 0; i < frames; ++i) {
    QElapsedTimer timer;
    timer.start();
    page.paint();
    times.push_back(timer.nsecsElapsed() / 1e6);
  }
  *stats = statCalls - before;
  return percentiles(times);
}

void BM_BubblesPaintAndScroll(benchmark::State& state) {
  app();
  Fixture source;
  Times rest, floorRest, scroll, floorScroll, textRest, textScroll;
  int restStats = 0, floorStats = 0, visible = 0;
  std::vector<int> scrollStats;
  for (auto _ : state) {
    Page<MessageListView> list;
    list.host.resize(kViewSize);
    list.view = new MessageListView(Clock::system(), &list.host);
    list.view->setGeometry(list.host.rect());
    ImageLoadStats stats;
    ConversationMediaContent::Services services;
    services.clock = &Clock::system();
    services.stats = &stats;
    services.dark = [] { return true; };
    // The decrypted bytes come at once: what is measured is the row, not the download.
    static const QByteArray picture = [] {
      QImage image(800, 600, QImage::Format_RGB32);
      image.fill(QColor(0x30, 0x60, 0xF0));
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "JPEG", 85);
      return bytes;
    }();
    services.decryptImage = [](Message, QString, Json) -> QCoro::Task<QByteArray> { co_return picture; };
    ConversationMediaContent media(services);
    list.view->setMediaContent(&media);
    list.view->setSource(&source);
    list.paint();
    visible = list.view->paintedRows();
    const double average = visible > 0 ? kViewSize.height() / double(visible) : 18;
    Page<FloorView> floor;
    floor.host.resize(kViewSize);
    floor.view = new FloorView(source, average, &floor.host);
    floor.view->setGeometry(floor.host.rect());
    floor.paint();
    Page<TextFloorListView> textFloor;
    textFloor.host.resize(kViewSize);
    textFloor.view = new TextFloorListView(source, kViewSize.width() * 0.55, &textFloor.host);
    textFloor.view->setGeometry(textFloor.host.rect());
    textFloor.paint();
    rest = atRest(list, 60, &restStats);
    floorRest = atRest(floor, 60, &floorStats);
    int textStats = 0;
    textRest = atRest(textFloor, 60, &textStats);
    scrollStats.clear();
    scroll = wheel(list, &scrollStats);
    floorScroll = wheel(floor, nullptr);
    textScroll = wheel(textFloor, nullptr);
    // Back at rest after the scroll: every row is measured, so no frame looks at the disk.
    atRest(list, 20, &restStats);
  }
  state.counters["visible_rows"] = visible;
  state.counters["rest_p50_ms"] = rest.p50;
  state.counters["rest_p95_ms"] = rest.p95;
  state.counters["rest_p95_vs_floor"] = floorRest.p95 > 0 ? rest.p95 / floorRest.p95 : 0;
  state.counters["scroll_p50_ms"] = scroll.p50;
  state.counters["scroll_p95_ms"] = scroll.p95;
  state.counters["scroll_p95_vs_floor"] = floorScroll.p95 > 0 ? scroll.p95 / floorScroll.p95 : 0;
  state.counters["rest_p95_vs_text_floor"] = textRest.p95 > 0 ? rest.p95 / textRest.p95 : 0;
  state.counters["scroll_p95_vs_text_floor"] = textScroll.p95 > 0 ? scroll.p95 / textScroll.p95 : 0;
  state.counters["stat_per_scroll_frame_max"] =
      scrollStats.empty() ? 0 : *std::max_element(scrollStats.begin(), scrollStats.end());
  state.counters["stat_in_unchanged_frames"] = restStats;
}

BENCHMARK(BM_BubblesPaintAndScroll)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
