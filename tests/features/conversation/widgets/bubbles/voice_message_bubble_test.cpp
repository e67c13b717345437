// The voice bubble's rules (waveform room, labels, button, corners) and its rows in the painted
// list on the test clock: measured as a voice bubble only with a player, the play button's tap and
// accessible node, the listened tick, a waveform that moves only while the message plays, and
// every state in both themes.
#include "features/conversation/widgets/bubbles/voice_message_bubble.h"

#include "core/clock.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/conversation/widgets/bubbles/animated_voice_waveform.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"
#include "features/conversation/widgets/message_list_source.h"
#include "features/conversation/widgets/message_list_view.h"
#include "support/event_loop.h"
#include "support/screenshot.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace voice_message_bubble_test {

using namespace tamrix;
using namespace std::chrono_literals;

namespace {

// Gives an idle note: not sending, not cached, with no playback set, so a test changes only the
// fields its case is about. The id "m1" is also the default in playback(), so a state built from
// the two describes playback of this very note.
VoiceBubbleState note(std::chrono::milliseconds duration = 10'000ms) {
  VoiceBubbleState s;
  s.messageId = QStringLiteral("m1");
  s.duration = duration;
  s.createdAt = QStringLiteral("09:05");
  return s;
}

// Builds a playback 3 s into 10 s. The progress is stored by its own and isn't worked out from the
// position, so a test that changes one must set the other too. A different id makes it the
// playback of another message.
VoicePlaybackState playback(VoicePlaybackStatus status, const QString& id = QStringLiteral("m1")) {
  VoicePlaybackState p;
  p.status = status;
  p.messageId = id;
  p.position = 3'000ms;
  p.duration = 10'000ms;
  p.progress = 0.3;
  return p;
}

TEST(VoiceMessageBubble, WaveformRoomFollowsTheDuration) {
  const auto ten = VoiceMessageBubble::waveformSize(1280, 10'000ms);
  // The value lies on a straight line from 70 px at 2 s to 648 px at 120 s: 70 + 578 × 8 / 118 =
  // 109.19.
  EXPECT_NEAR(ten.width, 109.19, 0.01);
  // The bar counts here fit one bar for each whole 5 px: 109.19 / 5 = 21.8 gives 21, and 60 / 5
  // gives 12 below.
  EXPECT_EQ(ten.bars, 21);
  // Bars 0 to 10 of 21 are played at half way.
  EXPECT_EQ(AnimatedVoiceWaveform::playedIndex(0.5, 21), 10);
  // Before anything has played the index is 0, not -1.
  EXPECT_EQ(AnimatedVoiceWaveform::playedIndex(0, 21), 0);
  struct Case {
    std::chrono::milliseconds duration;
    double width;
  };
  // F = 0.6 × 1280 − 120 = 648; a 1 s note counts as 2 s, and 120 s and beyond take all of F.
  for (const Case& c : std::vector<Case>{{1'000ms, 70}, {2'000ms, 70}, {120'000ms, 648}, {900'000ms, 648}})
    EXPECT_DOUBLE_EQ(VoiceMessageBubble::waveformSize(1280, c.duration).width, c.width) << c.duration.count();
  // At 5 px a bar, 648 px would hold 129, so 40 is a cap: a long note gets wider spacing, not more
  // bars.
  EXPECT_EQ(VoiceMessageBubble::waveformSize(1280, 120'000ms).bars, 40);
  // A narrow window: the room is at least 60 px.
  EXPECT_DOUBLE_EQ(VoiceMessageBubble::waveformSize(200, 30'000ms).width, 60);
  // F is 0.6 × 200 − 120 = 0 in this window, so the 60 px floor decides both the width and the bar
  // count.
  EXPECT_EQ(VoiceMessageBubble::waveformSize(200, 30'000ms).bars, 12);
}

TEST(VoiceMessageBubble, DurationsAndCorners) {
  // The time is 1 h 2 min 5 s. Hours have no place in the label, so only the 02:05 past the hour
  // remains.
  EXPECT_EQ(VoiceMessageBubble::formatDuration(3'725'000ms), QStringLiteral("02:05"));
  // Milliseconds are cut off, not rounded: 65.999 s stays 01:05.
  EXPECT_EQ(VoiceMessageBubble::formatDuration(65'999ms), QStringLiteral("01:05"));
  using C = VoiceMessageBubble::Corners;
  struct Case {
    MessageBubbleStyle style;
    bool own;
    C corners;
  };
  // The 2 px corner is the third value for an own message and the fourth for another's. Classic
  // and bubble have four equal corners, and minimal matches modern for an own message.
  for (const Case& c : std::vector<Case>{{MessageBubbleStyle::classic, true, C{10, 10, 10, 10}},
                                         {MessageBubbleStyle::bubble, false, C{18, 18, 18, 18}},
                                         {MessageBubbleStyle::modern, true, C{10, 10, 2, 10}},
                                         {MessageBubbleStyle::modern, false, C{10, 10, 10, 2}},
                                         {MessageBubbleStyle::minimal, true, C{10, 10, 2, 10}}})
    EXPECT_EQ(VoiceMessageBubble::corners(c.style, 0.5, c.own), c.corners) << int(c.style) << c.own;
}

TEST(VoiceMessageBubble, LabelAndButtonByState) {
  using B = VoiceMessageBubble::Button;
  // Each case gets a fresh note() and `set` changes it, so a row in the table lists only what
  // differs from an idle note that hasn't been fetched.
  struct Case {
    const char* name;
    std::function<void(VoiceBubbleState&)> set;
    QString label;
    B button;
    bool taps;
  };
  // It has to be longer than the cut: the label keeps 33 characters and adds three dots, so 40
  // become 36.
  const QString forty = QString(40, QLatin1Char('x'));
  const std::vector<Case> cases{
      {"idle, not fetched", [](VoiceBubbleState&) {}, QStringLiteral("00:10"), B::download, true},
      {"idle, cached",
       [](VoiceBubbleState& s) { s.cached = s.availabilityKnown = true; },
       QStringLiteral("00:10"),
       B::play,
       true},
      {"uploading",
       [](VoiceBubbleState& s) {
         // An upload is shown from the note's own fields and needs no playback. The fraction 0.42
         // becomes 42% in the label, and the button refuses taps until sending ends.
         s.sending = true;
         s.uploadProgress = 0.42;
       },
       QStringLiteral("Загрузка 42%"),
       B::uploading,
       false},
      {"keys to refresh",
       [](VoiceBubbleState& s) { s.needsCryptoRefresh = true; },
       QStringLiteral("Обновить ключи"),
       B::download,
       true},
      {"downloading",
       [](VoiceBubbleState& s) { s.playback = playback(VoicePlaybackStatus::downloading); },
       QStringLiteral("Загрузка..."),
       B::busy,
       false},
      {"loading",
       [](VoiceBubbleState& s) { s.playback = playback(VoicePlaybackStatus::loading); },
       QStringLiteral("Подготовка..."),
       B::busy,
       false},
      {"playing",
       [](VoiceBubbleState& s) {
         // Both flags are set together here: the note is in the cache, and that has been looked
         // up.
         s.cached = s.availabilityKnown = true;
         s.playback = playback(VoicePlaybackStatus::playing);
       },
       QStringLiteral("00:03 / 00:10"),
       B::pause,
       true},
      {"paused",
       [](VoiceBubbleState& s) {
         // When paused, the label goes back to the whole length alone, although the playback still
         // holds a position of 3 s.
         s.cached = s.availabilityKnown = true;
         s.playback = playback(VoicePlaybackStatus::paused);
       },
       QStringLiteral("00:10"),
       B::play,
       true},
      {"long error",
       [forty](VoiceBubbleState& s) {
         // An error takes over the label and the button, yet still accepts a tap, unlike the
         // downloading and loading states.
         s.playback = playback(VoicePlaybackStatus::error);
         s.playback.errorMessage = forty;
       },
       QString(33, QLatin1Char('x')) + QStringLiteral("..."),
       B::error,
       true},
      {"empty error",
       [](VoiceBubbleState& s) {
         s.playback = playback(VoicePlaybackStatus::error);
         // Two spaces, not an empty string: a message of blanks counts as no message, and the
         // general text is shown instead.
         s.playback.errorMessage = QStringLiteral("  ");
       },
       QStringLiteral("Не удалось воспроизвести"),
       B::error,
       true},
      {"another message plays",
       [](VoiceBubbleState& s) {
         // The player is busy with "m2", so this note must show neither the pause button nor the 3
         // s position: it looks like any cached note at rest.
         s.cached = s.availabilityKnown = true;
         s.playback = playback(VoicePlaybackStatus::playing, QStringLiteral("m2"));
       },
       QStringLiteral("00:10"),
       B::play,
       true},
      {"no duration of its own",
       [](VoiceBubbleState& s) {
         // With a length of 0 the label falls back to the playback's 10 s. The note isn't marked
         // cached, so the button still offers the download even though the playback is paused.
         s.duration = 0ms;
         s.playback = playback(VoicePlaybackStatus::paused);
       },
       QStringLiteral("00:10"),
       B::download,
       true},
  };
  for (const Case& c : cases) {
    VoiceBubbleState s = note();
    // Applied to a new copy on each pass, so no field set by one case reaches the next.
    c.set(s);
    EXPECT_EQ(VoiceMessageBubble::statusLabel(s), c.label) << c.name;
    EXPECT_EQ(VoiceMessageBubble::buttonContent(s), c.button) << c.name;
    EXPECT_EQ(VoiceMessageBubble::takesTap(s), c.taps) << c.name;
  }
}

TEST(AnimatedVoiceWaveform, BarsPulseAndProgressMotion) {
  // No amplitudes: the synthetic sine bars.
  for (int i : {0, 3, 7}) {
    // Bar 0 comes to 0.3, bar 3 to about 0.70 and bar 7 to about 0.16, just above the 0.15 floor.
    const double expected = std::clamp(std::sin(0.5 * i) * 0.4 + 0.3, 0.15, 1.0);
    EXPECT_DOUBLE_EQ(AnimatedVoiceWaveform::barValue({}, i, 20, 0, 0), expected) << i;
  }
  // Ten amplitudes serve twenty bars, so the two counts needn't match. Silence is drawn at the
  // 0.15 floor, so the bar stays visible.
  const std::vector<double> quiet(10, 0.0);
  EXPECT_DOUBLE_EQ(AnimatedVoiceWaveform::barValue(quiet, 4, 20, 0, 0), 0.15);
  // The pulse lifts the bars near the play position more than those far from it.
  const std::vector<double> flat(20, 0.5);
  // Bar 10 of 20 stands at the play position for a progress of 0.5. Taking off the flat 0.5
  // amplitude leaves the pulse's lift alone.
  const double near = AnimatedVoiceWaveform::barValue(flat, 10, 20, 0.5, 0.25) - 0.5;
  // The last bar with the progress at 0 is as far from the play position as a bar can be; it still
  // has to rise a little.
  const double far = AnimatedVoiceWaveform::barValue(flat, 19, 20, 0.0, 0.25) - 0.5;
  EXPECT_GT(near, far);
  EXPECT_GT(far, 0.0);

  AnimatedVoiceWaveform wave;
  // The progress glides to its target over 100 ms: from 0 to 0.5, it stands at 0.25 after 50 ms.
  // As the note isn't playing, nothing moves once the target is reached.
  wave.setTarget(0.5, false, 1'000, true);
  EXPECT_DOUBLE_EQ(wave.progressAt(1'000), 0.0) << "shown first: from 0";
  EXPECT_DOUBLE_EQ(wave.progressAt(1'050), 0.25);
  EXPECT_DOUBLE_EQ(wave.progressAt(1'100), 0.5);
  EXPECT_FALSE(wave.isMoving(1'100));
  EXPECT_DOUBLE_EQ(wave.pulseAt(1'100), 0.0);
  // The target is unchanged, so the pulse alone causes the motion. It climbs from 0 to 1 in 900 ms
  // and then comes back down, which puts it at 0.5 after both 450 ms and 1350 ms.
  wave.setTarget(0.5, true, 2'000, true);
  EXPECT_TRUE(wave.isMoving(2'000));
  EXPECT_DOUBLE_EQ(wave.pulseAt(2'450), 0.5);
  EXPECT_DOUBLE_EQ(wave.pulseAt(2'900), 1.0);
  EXPECT_DOUBLE_EQ(wave.pulseAt(3'350), 0.5) << "and back";
  // Stopping drops the pulse to 0 in the same instant and doesn't let the beat run out, so the
  // waveform is still at once.
  wave.setTarget(0.5, false, 4'000, true);
  EXPECT_DOUBLE_EQ(wave.pulseAt(4'000), 0.0);
  EXPECT_FALSE(wave.isMoving(4'000));
}

// Voice rows whose bubble states the test sets, one message per entry.
class VoiceSource : public MessageListSource {
public:
  struct Row {
    bool mine = false;
    VoiceBubbleState state;
  };
  // Adds one message with its bubble state. The ids run from 500 in the order of adding, and
  // sender 1 is the one isMine() takes as the user. The ids inside `state` are replaced, so
  // callers can pass note() and playback() as they are.
  void add(bool mine, VoiceBubbleState state, bool encrypted = false) {
    Message m;
    m.id = 500 + int64_t(messages.size());
    m.senderId = mine ? 1 : 2;
    m.senderName = QStringLiteral("Вера Лебедева");
    m.type = MessageType::voice;
    m.isEncrypted = encrypted;
    m.isDelivered = true;
    // Five past nine in local time, the same reading as the createdAt text in note(), whatever the
    // machine's time zone.
    m.timestamp = QDateTime(QDate(2026, 3, 2), QTime(9, 5)).toUTC();
    state.messageId = QString::number(m.id);
    state.encrypted = encrypted;
    // Only a playback that has an id is pointed at this message. One without an id stays so, and
    // the bubble remains at rest.
    if (state.playback.messageId) state.playback.messageId = state.messageId;
    // Keyed by the stable id, the same key decorateBubble() looks up, while the state itself
    // carries the plain number as text.
    states.insert(m.stableMessageId(), state);
    messages.push_back(m);
  }
  int count() const override { return int(messages.size()); }
  const Message& at(int k) const override { return messages[size_t(k)]; }
  // A row never changed through set() has no entry and reports 0.
  int rowRevision(const QString& id) const override { return revisions.value(id); }
  bool isMine(const Message& m) const override { return m.senderId == 1; }
  bool needsDateSeparator(int) const override { return false; }
  std::optional<QString> firstUnreadId() override { return std::nullopt; }
  QString unreadDividerText() override { return {}; }
  // Hands the row its state as the list asks for it. Without a player the voice state is left
  // untouched, which is how the tests get the fallback bubble.
  void decorateBubble(MessageBubbleRow& row) const override {
    row.hasVoicePlayer = player;
    if (player) row.voice = states.value(row.message.stableMessageId());
  }
  // Replaces the state of a row already added; `k` must be a valid index, as nothing checks it.
  // The ids are rewritten just as in add().
  void set(int k, VoiceBubbleState state) {
    const QString id = messages[size_t(k)].stableMessageId();
    state.messageId = QString::number(messages[size_t(k)].id);
    if (state.playback.messageId) state.playback.messageId = state.messageId;
    states.insert(id, state);
    // Raises the number rowRevision() returns, the source's sign that this row changed: no
    // timelineChanged() follows a set() in these tests.
    ++revisions[id];
  }

  std::vector<Message> messages;
  QHash<QString, VoiceBubbleState> states;
  QHash<QString, int> revisions;
  bool player = true;
};

// Holds a list in a themed window on a manual clock. Add the rows first, then call show(), and
// only then read geometry, controls or frames.
struct List {
  explicit List(bool dark = true, QSize size = {1280, 640}) : host(GlassStyle::forDark(dark)) {
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    list = new MessageListView(clock, &host);
    layout->addWidget(list);
    host.resize(size);
    QPalette palette = host.palette();
    // Gives picture() a plain surface behind the bubbles, which needs the automatic fill switched
    // on below.
    palette.setColor(QPalette::Window, host.glassStyle().scheme.surface);
    host.setPalette(palette);
    host.setAutoFillBackground(true);
  }
  void show() {
    list->setSource(&source);
    host.show();
    list->timelineChanged();
    // This frame is thrown away: painting once lets the list lay out its rows before a test asks
    // for geometry or controls.
    QImage frame(host.size(), QImage::Format_ARGB32);
    host.render(&frame);
  }
  QImage picture() {
    QImage frame(host.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is cleared before painting.
    frame.fill(Qt::transparent);
    host.render(&frame);
    return frame;
  }
  // The clock and the source come before the host so that they are destroyed after it: the list is
  // the host's child and uses both until it goes.
  ManualClock clock;
  VoiceSource source;
  GlassThemeHost host;
  // Owned by the host through Qt's parent link, so it is never deleted here.
  MessageListView* list = nullptr;
};

// Looks for at least one pixel close to the colour: the three channel differences must add up to
// less than 60, which leaves room for antialiasing. Alpha isn't compared, and an empty box gives
// false.
bool boxShows(const QImage& image, const QRectF& box, const QColor& colour) {
  // Rounds outwards to whole pixels, then stays within the image so that no pixel outside it is
  // read.
  const QRect area = box.toAlignedRect().intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) + std::abs(c.blue() - colour.blue()) <
          60)
        return true;
    }
  return false;
}

TEST(VoiceMessageBubbleRow, MeasuredAsVoiceOnlyWithAPlayer) {
  for (bool player : {false, true}) {
    List l;
    // Set before show(), because the kind of bubble is settled when the row is measured.
    l.source.player = player;
    l.source.add(true, note());
    l.show();
    const MessageBubbleGeometry* g = l.list->bubbleGeometry(l.source.messages[0].stableMessageId());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->kind, player ? BubbleContentKind::voice : BubbleContentKind::voiceFallback);
    EXPECT_EQ(g->voice != nullptr, player);
    // Without a player `voice` is null, so the checks below must not run.
    if (!player) continue;
    EXPECT_NEAR(g->voice->waveform.width(), 109.19, 0.01) << "a 10 s note in a 1280 px window";
    EXPECT_EQ(g->voice->bars, 21);
    // The bubble carries its own time: no footer line below it.
    EXPECT_TRUE(g->timeText.isEmpty());
    EXPECT_EQ(g->voice->timeText, QStringLiteral("09:05"));
  }
}

TEST(VoiceMessageBubbleRow, PlayButtonTapAndAccessibleNode) {
  List l;
  VoiceBubbleState cached = note();
  cached.cached = cached.availabilityKnown = true;
  l.source.add(false, cached);
  VoiceBubbleState sending = note();
  sending.sending = true;
  l.source.add(true, sending);
  l.show();
  QStringList tapped;
  // The connection has no context object, so it lasts as long as the list, which is destroyed
  // after `tapped`; nothing may emit the signal in between.
  QObject::connect(l.list, &MessageListView::bubbleVoiceTapped, [&](const QString& id) { tapped << id; });
  // Each row's button, found through its accessible node.
  std::vector<int> buttons;
  for (int i = 0; i < l.list->paintedControlCount(); ++i) {
    const PaintedControl c = l.list->paintedControl(i);
    if (c.name == QStringLiteral("Воспроизвести голосовое сообщение") ||
        c.name == QStringLiteral("Голосовое сообщение загружается"))
      buttons.push_back(i);
  }
  ASSERT_EQ(buttons.size(), 2u);
  for (int i : buttons) {
    const PaintedControl c = l.list->paintedControl(i);
    // The control's rectangle is in the list's coordinates, while the events go straight to the
    // viewport, so the viewport's offset is taken off.
    const QPoint at = c.rect.center().toPoint() - l.list->viewport()->pos();
    QMouseEvent press(QEvent::MouseButtonPress, at, l.list->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, l.list->viewport()->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(l.list->viewport(), &press);
    QCoreApplication::sendEvent(l.list->viewport(), &release);
    l.clock.advance(500ms);
  }
  // Only the bubble that is not sending takes the tap; the keyboard's press does the same.
  EXPECT_EQ(tapped, QStringList{l.source.messages[0].stableMessageId()});
  // Both buttons are activated, but just one entry is added: the sending bubble refuses the
  // keyboard as it refuses the mouse.
  for (int i : buttons) l.list->activatePaintedControl(i);
  EXPECT_EQ(tapped, (QStringList{l.source.messages[0].stableMessageId(), l.source.messages[0].stableMessageId()}));
}

TEST(VoiceMessageBubbleRow, ListenedTickAndStillWaveform) {
  List l;
  VoiceBubbleState listened = note();
  listened.listened = true;
  l.source.add(true, listened);
  l.source.add(true, note());
  l.source.add(false, note());
  l.show();
  const QImage image = l.picture();
  // Carries the tick from the bubble to the picture: from the content box to the bubble, then to
  // the row, where the bubble sits at the bottom of the band, then by the viewport's offset. A row
  // that isn't shown gives an empty box.
  auto tickOf = [&](int k) {
    const QString id = l.source.messages[size_t(k)].stableMessageId();
    const MessageBubbleGeometry* g = l.list->bubbleGeometry(id);
    const auto shown = l.list->shownRows();
    for (const auto& row : shown)
      if (row.id == id)
        return g->voice->tick.translated(g->content.topLeft())
            .translated(QPointF(0, row.band.bottom() - g->height))
            .translated(l.list->viewport()->pos());
    return QRectF();
  };
  EXPECT_TRUE(boxShows(image, tickOf(0), FixedColors::accentCyan())) << "the listened own message's cyan ticks";
  EXPECT_FALSE(boxShows(image, tickOf(1), FixedColors::accentCyan()));
  EXPECT_TRUE(l.list->bubbleGeometry(l.source.messages[2].stableMessageId())->voice->tick.isNull())
      << "another's message has no tick";
  // At rest nothing moves: the ticker stops.
  EXPECT_FALSE(l.list->bubbleFrame(l.source.messages[0].stableMessageId())->voiceMoves);
  VoiceBubbleState playing = note();
  playing.cached = playing.availabilityKnown = true;
  playing.playback = playback(VoicePlaybackStatus::playing);
  l.source.set(1, playing);
  // Painted for its effect on the list, not for the image: the frame read next must come from the
  // new state.
  l.picture();
  EXPECT_TRUE(l.list->bubbleFrame(l.source.messages[1].stableMessageId())->voiceMoves);
  EXPECT_TRUE(l.clock.activeTimerCount() > 0) << "the shared ticker runs while it plays";
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
TEST(PicturesVoiceMessageBubbleRow, Screenshots) {
  for (bool dark : {false, true}) {
    List l(dark, QSize(900, 760));
    // The same six states for each side, another's first, so one picture holds twelve rows.
    for (bool mine : {false, true}) {
      l.source.add(mine, note(), true);
      VoiceBubbleState downloading = note(42'000ms);
      downloading.playback = playback(VoicePlaybackStatus::downloading);
      l.source.add(mine, downloading);
      VoiceBubbleState playing = note(10'000ms);
      playing.cached = playing.availabilityKnown = true;
      // Real amplitudes, so this row shows a recorded shape where the others fall back to the
      // synthetic bars.
      playing.amplitudes = {0.2, 0.6, 0.9, 0.4, 0.7, 0.3, 0.8, 0.5, 0.65, 0.25, 0.55, 0.35};
      playing.playback = playback(VoicePlaybackStatus::playing);
      playing.playback.progress = 0.5;
      playing.listened = true;
      l.source.add(mine, playing, true);
      VoiceBubbleState error = note(5'000ms);
      error.playback = playback(VoicePlaybackStatus::error);
      error.playback.errorMessage = QStringLiteral("Аудиофайл недоступен");
      l.source.add(mine, error);
      VoiceBubbleState uploading = note(7'000ms);
      uploading.sending = true;
      uploading.uploadProgress = 0.42;
      l.source.add(mine, uploading);
      VoiceBubbleState refresh = note(3'000ms);
      refresh.needsCryptoRefresh = true;
      l.source.add(mine, refresh, true);
    }
    l.show();
    // Longer than the 100 ms the waveform takes to reach its progress, so the picture shows it at
    // its target.
    l.clock.advance(200ms);
    EXPECT_FALSE(tamrix::testing::saveScreenshot(&l.host, QStringLiteral("voice_bubbles_") + (dark ? "dark" : "light"))
                     .isEmpty());
  }
}

}  // namespace

}  // namespace voice_message_bubble_test
