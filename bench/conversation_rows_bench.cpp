// The open conversation's painted rows at rest: a seeded chat between two accounts on the loopback
// service (its newest page of texts, links, quotes and reactions), opened through the real
// controller and screen state, and its list painting the visible rows and following the pointer
// over their links. Each frame is measured twice: served as the list serves it, from the rows'
// decorations kept with their layout, and as every row was decorated before, through a whole
// bubble with its bound actions built for it in every frame and at every pointer move (the peer).
// Printed per frame for each: the time, the allocations on the UI thread, the bubbles built and
// the rows decorated, then the peer's time and allocations against the served frame's. Aim: a
// served frame builds no bubble, decorates no row and so binds no action. Run by hand:
//   build/bench/conversation_rows_bench [frames]
#include "core/frame_scheduler.h"
#include "design/glass_theme_host.h"
#include "features/conversation/screen_state/conversation_session_fixture.h"
#include "features/conversation/screen_state/message_bubble_builder.h"
#include "features/conversation/screens/conversation_list_source.h"
#include "features/conversation/widgets/message_list_view.h"
#include "support/open_requests.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

// Every allocation of the UI thread while a frame is measured, counted where they all pass: the
// allocator's entry points, handed on to the C library's own.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
pthread_t uiThread;

void noteAllocation() {
  if (counting.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), uiThread))
    allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
  noteAllocation();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  noteAllocation();
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  noteAllocation();
  return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) {
  noteAllocation();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  noteAllocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  noteAllocation();
  void* block = __libc_memalign(alignment, size);
  if (!block) return ENOMEM;
  *out = block;
  return 0;
}
}

namespace {

using tamrix::ChatConversationScreenState;
using tamrix::ConversationListSource;
using tamrix::Message;
using tamrix::MessageBubble;
using tamrix::MessageBubbleBuilder;
using tamrix::MessageBubbleRow;
using tamrix::MessageListSource;
using tamrix::MessageListView;

constexpr int kSeeded = 80;
constexpr QSize kViewSize(800, 900);

void say(const char* line) {
  std::fprintf(stderr, "conversation_rows_bench: %s\n", line);
  std::fflush(stderr);
}

// The conversation's rows as they were decorated before they kept their decorations: every row,
// in every frame and at every pointer move, through the whole bubble the screen state builds for
// it, with its actions bound to its message; its flags copied off it, the bubble then dropped.
class DecoratedEachTime final : public MessageListSource {
public:
  DecoratedEachTime(ConversationListSource& rows, ChatConversationScreenState& state) : _rows(rows), _state(state) {}
  int count() const override { return _rows.count(); }
  const Message& at(int k) const override { return _rows.at(k); }
  int rowRevision(const QString& id) const override { return _rows.rowRevision(id); }
  bool isMine(const Message& message) const override { return _rows.isMine(message); }
  bool needsDateSeparator(int k) const override { return _rows.needsDateSeparator(k); }
  std::optional<QString> firstUnreadId() override { return _rows.firstUnreadId(); }
  QString unreadDividerText() override { return _rows.unreadDividerText(); }
  bool isRecentlyInserted(int64_t id) const override { return _rows.isRecentlyInserted(id); }
  bool isRecentlyFailed(int64_t id) const override { return _rows.isRecentlyFailed(id); }
  bool isRecentlyRead(int64_t id) const override { return _rows.isRecentlyRead(id); }
  void decorateBubble(MessageBubbleRow& row) const override {
    const MessageBubble bubble = _state.buildMessageBubble(row.message, row.maxWidth);
    if (bubble.maxWidth > 0) row.maxWidth = std::min(row.maxWidth, bubble.maxWidth);
    row.isHighlighted = bubble.isHighlighted;
    row.isSavedToNotes = bubble.isSavedToNotes;
    if (bubble.noteAccentColor.isValid()) row.noteAccentColor = bubble.noteAccentColor;
    row.currentUserId = bubble.currentUserId;
    if (bubble.replyToMessage) row.replyToMessage = bubble.replyToMessage;
    if (!bubble.contactsMap.isEmpty()) row.contactsMap = bubble.contactsMap;
    if (!bubble.avatarUrls.isEmpty()) row.avatarUrls = bubble.avatarUrls;
    row.hasRetry = bool(bubble.onRetry);
    row.hasReaction = bool(bubble.onReaction);
    row.hasCallBack = bool(bubble.onCallBack);
    row.hasAvatarTap = bool(bubble.onAvatarTap);
    row.hasOpenInSourceChat = bool(bubble.onOpenInSourceChat);
    row.hasCancelUpload = bool(bubble.onCancelUpload);
    row.hasFileAction = bool(bubble.onFileAction);
  }
  // Never the same twice: the list decorates the row again at every look.
  int decorationsRevision() const override { return ++_looks; }

private:
  ConversationListSource& _rows;
  ChatConversationScreenState& _state;
  mutable int _looks = 0;
};

// What one kind of frame cost, per frame.
struct PerFrame {
  double ms = 0;
  double allocations = 0;
  double bubbles = 0;
  double decorated = 0;
};

struct Shown {
  tamrix::GlassThemeHost host{tamrix::GlassStyle::darkStyle()};
  MessageListView* list = nullptr;
  QImage frame{kViewSize, QImage::Format_ARGB32_Premultiplied};
};

// The viewport points over the shown rows' links, and one beside each (off the link).
std::vector<QPointF> pointerPath(MessageListView& list) {
  std::vector<QPointF> path;
  for (const MessageListView::ShownRow& row : list.shownRows()) {
    const tamrix::MessageBubbleGeometry* g = list.bubbleGeometry(row.id);
    if (!g || g->linkRects.empty() || g->linkRects[0].empty()) continue;
    const QPointF link = row.band.topLeft() + g->contentText.topLeft() + g->linkRects[0][0].center();
    path.push_back(link);
    path.push_back(link + QPointF(0, g->contentText.height() / 2 + 2));
  }
  return path;
}

template <typename Frame>
PerFrame measure(MessageListView& list, int frames, Frame frame) {
  // Once untimed: the first pass may still lay out or load what later ones reuse.
  frame(0);
  const int bubbles = MessageBubbleBuilder::bubblesBuilt();
  const int decorated = list.decoratedRows();
  allocations = 0;
  QElapsedTimer timer;
  timer.start();
  counting = true;
  for (int i = 0; i < frames; ++i) frame(i);
  counting = false;
  const double elapsed = timer.nsecsElapsed() / 1e6;
  PerFrame per;
  per.ms = elapsed / frames;
  per.allocations = double(allocations.load()) / frames;
  per.bubbles = double(MessageBubbleBuilder::bubblesBuilt() - bubbles) / frames;
  per.decorated = double(list.decoratedRows() - decorated) / frames;
  return per;
}

// The median of each figure over the rounds.
PerFrame median(std::vector<PerFrame> rounds) {
  auto middle = [&](double PerFrame::*figure) {
    std::vector<double> values;
    for (const PerFrame& r : rounds) values.push_back(r.*figure);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  return {middle(&PerFrame::ms), middle(&PerFrame::allocations), middle(&PerFrame::bubbles),
          middle(&PerFrame::decorated)};
}

void print(const char* what, const char* how, const PerFrame& f) {
  std::printf("%-16s %-22s %8.3f ms/frame %9.1f allocations/frame %6.1f bubbles/frame %6.1f rows decorated/frame\n",
              what, how, f.ms, f.allocations, f.bubbles, f.decorated);
}

}  // namespace

int main(int argc, char** argv) {
  uiThread = pthread_self();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;

  // Two accounts and their direct chat on the loopback service, as the conversation tests seed it.
  tamrix::testing::FakeService service;
  tamrix::testing::FakeAuthServer auth;
  tamrix::testing::FakeRealtimeEndpoint realtime{service};
  tamrix::testing::FakeChatServer chats{auth, &realtime};
  tamrix::ManualClock clock;
  auth.install(service);
  chats.install(service);
  if (!service.start()) {
    say("the loopback service did not start");
    return 1;
  }
  auto a = std::make_unique<tamrix::testing::ConversationAccount>(service, auth, realtime, 0, clock);
  auto b = std::make_unique<tamrix::testing::ConversationAccount>(service, auth, realtime, 1, clock);
  const tamrix::Json created = tamrix::testing::runTask(a->api->post(
      QStringLiteral("/chat"),
      tamrix::Json{{"type", "direct"}, {"member_slot_ids", tamrix::Json::array({tamrix::toStd(b->slot)})}}));
  const tamrix::Json& idField = created.contains("chat") ? created["chat"]["id"] : created["id"];
  const int64_t chat = idField.get<int64_t>();
  const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-kSeeded * 60);
  for (int i = 0; i < kSeeded; ++i) {
    const bool ours = i % 3 == 0;
    QString text = QStringLiteral("Сообщение %1 о планах на неделю, с переносом строк ").arg(i).repeated(1 + i % 3);
    if (i % 4 == 1)
      text = QStringLiteral("Отчёт тут https://example.com/report/%1 и ещё www.example.org/a?b=%1").arg(i);
    tamrix::Json body{{"text", tamrix::toStd(text)}, {"encrypted", false}, {"is_read", true}};
    if (i % 5 == 2)
      body["reactions"] = tamrix::Json::array(
          {tamrix::Json{{"user_id", b->userId}, {"emoji", "👍"}}, tamrix::Json{{"user_id", a->userId}, {"emoji", "🔥"}}});
    chats.addMessage(chat, ours ? a->slot : b->slot, body, start.addSecs(60 * i).toString(Qt::ISODateWithMs));
  }
  a->openAndStart(chat);

  tamrix::ChatConversationScreenPorts ports{clock};
  ports.chatService = a->chat.get();
  ports.numericUserId = a->userId;
  ports.currentUserId = QString::number(a->userId);
  ports.slotId = a->slot;
  ports.server = std::make_shared<tamrix::ConversationServer>(a->api.get());
  tamrix::ChatConversationScreenParams params;
  params.chatId = chat;
  params.title = QStringLiteral("Вера");
  std::unique_ptr<tamrix::ConversationSession> session = tamrix::testing::openSession(*a, params, ports);
  ChatConversationScreenState& state = session->state();
  tamrix::FrameScheduler::instance().frameRendered();
  state.firstFrameShown();
  ConversationListSource served(*a->controller, state);
  DecoratedEachTime peer(served, state);
  // Past the rows' entry animations, which start as the list first shows them.
  clock.advance(std::chrono::seconds(5));

  Shown shown;
  shown.host.resize(kViewSize);
  shown.list = new MessageListView(clock, &shown.host);
  shown.list->setGeometry(shown.host.rect());
  shown.host.show();
  MessageListView& list = *shown.list;
  auto paint = [&](int) {
    QPainter painter(&shown.frame);
    list.viewport()->render(&painter);
  };
  std::vector<QPointF> path;
  auto hover = [&](int i) {
    const QPointF at = path[size_t(i) % path.size()];
    QMouseEvent move(QEvent::MouseMove, at, list.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(list.viewport(), &move);
  };

  // Rounds in turns, the served frames' and the peer's, so that a busy moment of the machine
  // weighs on both; the medians of the rounds are printed.
  constexpr int kRounds = 7;
  std::vector<PerFrame> paintRounds[2], hoverRounds[2];
  MessageListSource* sources[2] = {&served, &peer};
  int shownRows = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int s = 0; s < 2; ++s) {
      list.setSource(sources[s]);
      paint(0);
      clock.advance(std::chrono::seconds(5));
      paint(0);
      shownRows = int(list.shownRows().size());
      path = pointerPath(list);
      if (path.empty()) {
        say("no link was shown to hover over");
        return 1;
      }
      paintRounds[s].push_back(measure(list, frames, paint));
      hoverRounds[s].push_back(measure(list, frames, hover));
    }
  }
  PerFrame paints[2], hovers[2];
  for (int s = 0; s < 2; ++s) {
    paints[s] = median(paintRounds[s]);
    hovers[s] = median(hoverRounds[s]);
  }
  list.setSource(nullptr);

  std::printf("%d messages on the first page, %d rows shown at %dx%d, %d frames each, medians of 7 rounds\n",
              int(a->controller->timeline().messages().size()), shownRows, kViewSize.width(), kViewSize.height(),
              frames);
  print("paint at rest", "served", paints[0]);
  print("paint at rest", "decorated each frame", paints[1]);
  print("hover on links", "served", hovers[0]);
  print("hover on links", "decorated each move", hovers[1]);
  for (const auto& [what, f] : {std::pair{"paint", paints}, std::pair{"hover", hovers}}) {
    std::printf("%s: decorated each time vs served: %.2fx the time, %.2fx the allocations\n", what,
                f[0].ms > 0 ? f[1].ms / f[0].ms : 0.0,
                f[0].allocations > 0 ? f[1].allocations / f[0].allocations : 0.0);
  }
  const bool held =
      paints[0].bubbles == 0 && hovers[0].bubbles == 0 && paints[0].decorated == 0 && hovers[0].decorated == 0;
  std::printf("served frames build no bubble and bind no action: %s\n", held ? "yes" : "NO");
  std::fflush(stdout);

  session.reset();
  if (!tamrix::testing::networkWorkEnded({a->api.get(), b->api.get()}, &service)) say("network work still open");
  a.reset();
  b.reset();
  return held ? 0 : 1;
}
