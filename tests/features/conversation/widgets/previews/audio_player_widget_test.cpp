// The inline audio player over a test-made WAV, the media cache and loopback streams: where the
// audio comes from and which requests carry the token, the times and slider before a duration
// is known, a new address while the first is being prepared, playing to the end with the media
// session, two players sharing it, and its pictures in the list in both themes. Playback is
// skipped, with the reason, where no multimedia backend plays here.
#include "features/conversation/widgets/previews/audio_player_widget.h"

#include "features/conversation/widgets/bubbles/bubble_list_fixture.h"
#include "features/conversation/widgets/media/media_scene.h"
#include "features/conversation/widgets/previews/media_content_chain.h"
#include "features/conversation/widgets/previews/preview_media_content.h"
#include "services/host/media_session_coordinator.h"
#include "services/playback/audio_file_source.h"
#include "support/answer_hold.h"
#include "support/event_loop.h"
#include "support/screenshot.h"

#include <QMediaPlayer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

using namespace tamrix;
using namespace tamrix::testing;
using namespace std::chrono_literals;
using Ms = AudioPlayerWidget::Ms;

namespace {

// A mono 16-bit 8 kHz sine of `seconds`.
QByteArray wav(double seconds) {
  // A fractional sample count is cut off by the cast. For 0.4 s this gives 3200 samples, so 6400
  // bytes of data, two per sample.
  const int rate = 8000;
  const int samples = int(rate * seconds);
  QByteArray data(samples * 2, '\0');
  for (int i = 0; i < samples; ++i) {
    // The peak of 8000 stays well inside the signed 16-bit range, so the cast to qint16 cannot
    // overflow.
    qToLittleEndian<qint16>(qint16(8000 * std::sin(2 * M_PI * 440 * i / rate)), data.data() + 2 * i);
  }
  QByteArray out = "RIFF";
  auto u32 = [&out](quint32 v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&out](quint16 v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  // The RIFF size counts what follows this field: 36 more header bytes plus the samples. For 0.4 s
  // that is 36 + 6400 = 6436, in a file of 6444 bytes.
  u32(36 + data.size());
  out += "WAVEfmt ";
  // The format chunk is 16 bytes long, the sum of the six fields written next (2 + 2 + 4 + 4 + 2 +
  // 2). Adding or widening a field means changing this number and the 36 above.
  u32(16);
  // Format 1 is plain PCM; the 1 after it is the channel count.
  u16(1);
  u16(1);
  u32(rate);
  // Bytes per second: 8000 samples of 2 bytes make 16000. The two fields after it, 2 bytes per
  // frame and 16 bits per sample, must agree with it.
  u32(rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(data.size());
  return out + data;
}

AudioPlayerWidget::Inputs in(const QString& url, const QString& name, bool mine = false) {
  AudioPlayerWidget::Inputs inputs;
  inputs.url = url;
  inputs.fileName = name;
  inputs.isMine = mine;
  return inputs;
}

TEST(AudioPlayerWidgetRules, TimesIdsAndTitles) {
  // An unknown duration reads like a zero one, part seconds are dropped (59'999 ms is 0:59, not
  // 1:00), and minutes run past 59 instead of turning into hours: 3'725'000 ms is 3725 s, 62 × 60
  // + 5, so 62:05.
  const struct {
    std::optional<Ms> duration;
    const char* text;
  } cases[] = {
      {std::nullopt, "0:00"}, {Ms(0), "0:00"},          {Ms(59'999), "0:59"},
      {Ms(65'000), "1:05"},   {Ms(3'600'000), "60:00"}, {Ms(3'725'000), "62:05"},
  };
  for (const auto& c : cases) EXPECT_EQ(AudioPlayerWidget::formatDuration(c.duration), QString::fromLatin1(c.text));
  // The id depends on the address alone, so two calls agree. The sharing test below needs this
  // when it compares session owners by id.
  EXPECT_EQ(AudioPlayerWidget::buildMediaId(QStringLiteral("https://a/x.mp3")),
            AudioPlayerWidget::buildMediaId(QStringLiteral("https://a/x.mp3")));
  EXPECT_NE(AudioPlayerWidget::buildMediaId(QStringLiteral("https://a/x.mp3")),
            AudioPlayerWidget::buildMediaId(QStringLiteral(" https://a/x.mp3")));  // as given, not trimmed
  EXPECT_TRUE(AudioPlayerWidget::buildMediaId(QStringLiteral("u")).startsWith(QStringLiteral("audio_")));
  // An empty file name falls back to a general title; the playback test passes no name and expects
  // this title in the session's start call.
  EXPECT_EQ(AudioPlayerWidget::sessionTitle({}), QStringLiteral("Аудио"));
  EXPECT_EQ(AudioPlayerWidget::sessionTitle(QStringLiteral("song.mp3")), QStringLiteral("song.mp3"));
}

// Keeps the session callbacks in the order they came, so a test can check both what was sent and
// what came before what. The callbacks hold a pointer to this object, so it must stay in place and
// outlive the players that use them.
struct SessionLog {
  std::vector<std::pair<QString, AudioPlayerWidget::NowPlaying>> calls;  // "start", "update"; "stop" with none
  void install(AudioPlayerWidget::Services& s) {
    s.sessionStart = [this](const AudioPlayerWidget::NowPlaying& n) { calls.emplace_back(QStringLiteral("start"), n); };
    s.sessionUpdate = [this](const AudioPlayerWidget::NowPlaying& n) {
      calls.emplace_back(QStringLiteral("update"), n);
    };
    s.sessionStop = [this] { calls.emplace_back(QStringLiteral("stop"), AudioPlayerWidget::NowPlaying{}); };
  }
};

// Players are locals of the test bodies, so they are gone before these members are destroyed. That
// matters because services() hands out plain pointers to the clock, the cache and the session.
class AudioPlayer : public ::testing::Test {
protected:
  void SetUp() override {
    local = scene.dir.file("tone.wav");
    QFile f(local);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // tone file. The file is flushed and closed when `f` goes out of scope.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(wav(0.4));
  }
  // Without the cache the source gets a null one, which makes an http address stream. The token
  // and port are copied into the lambdas, so they do not depend on this call's locals.
  AudioPlayerWidget::Services services(bool withCache, std::optional<QString> token) {
    AudioPlayerWidget::Services s;
    s.clock = &scene.clock;
    const int port = scene.own.port();
    // The last argument decides which addresses count as our own, here by port alone. That is
    // enough to tell the scene's server from the foreign one while their ports differ.
    s.source = std::make_shared<AudioFileSource>(
        withCache ? scene.media.get() : nullptr, [token] { return token; },
        [port](const QUrl& url) { return url.port() == port; });
    // One session serves the whole fixture, so two players made from separate services() calls
    // still compete for it.
    s.session = &session;
    log.install(s);
    return s;
  }
  // The end of loading is not yet success, since a source that fails also stops loading; hence the
  // error check after the wait. A timeout gives false as well.
  static bool prepared(AudioPlayerWidget& p) {
    return waitUntil([&] { return !p.isLoading(); }) && !p.hasError();
  }
  // Whether a backend loads the WAV at all.
  static bool loads(AudioPlayerWidget& p) {
    // An error ends the wait early instead of using up the timeout, and the check after it turns
    // that into false. Buffered counts too, because a backend may already have moved on from
    // loaded when the status is read.
    return waitUntil([&] {
             const auto s = p.player()->mediaStatus();
             return p.hasError() || s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::BufferedMedia;
           }) &&
           !p.hasError();
  }

  MediaScene scene;
  MediaSessionCoordinator session;
  SessionLog log;
  QString local;
};

// Each block's player is destroyed before the next is made, but the server's request log runs on
// through the blocks until it is cleared. The local case therefore has to come first: it expects
// an empty log.
TEST_F(AudioPlayer, WhereTheAudioComesFromAndWhoGetsTheToken) {
  scene.serve("/api/v1/files/7/download", wav(0.4), "audio/wav");
  scene.own.on("GET", "/api/v1/files/8/download",
               [](const RecordedRequest&) { return FakeResponse::text("gone", 404); });
  FakeService foreign;
  ASSERT_TRUE(foreign.start(0, QHostAddress(QStringLiteral("127.0.0.2"))));
  foreign.on("GET", "/a.wav", [](const RecordedRequest&) { return FakeResponse::text(wav(0.2), 200, "audio/wav"); });
  const QString own7 = scene.own.baseUrl() + "/api/v1/files/7/download";
  const QString own8 = scene.own.baseUrl() + "/api/v1/files/8/download";

  {  // A local path plays without any request.
    AudioPlayerWidget p(in(local, "tone.wav"), services(true, QStringLiteral("T0K")));
    ASSERT_TRUE(prepared(p));
    EXPECT_EQ(p.loadedSource(), QUrl::fromLocalFile(local));
    EXPECT_TRUE(scene.own.requests().empty());
  }
  {  // Through the media cache with the token, then from disk.
    AudioPlayerWidget p(in(own7, "a.wav"), services(true, QStringLiteral("T0K")));
    ASSERT_TRUE(prepared(p));
    EXPECT_TRUE(p.loadedSource().isLocalFile());
    EXPECT_FALSE(p.streaming());
    // Exactly one request shows that the player opened the downloaded copy and did not stream the
    // address as well.
    ASSERT_EQ(scene.own.countOf("GET", "/api/v1/files/7/download"), 1);
    EXPECT_EQ(scene.own.requestsTo("/api/v1/files/7/download")[0].header("Authorization"), QByteArray("Bearer T0K"));
  }
  {  // A cache download that fails falls back to streaming with the same header.
    AudioPlayerWidget p(in(own8, "b.wav"), services(true, QStringLiteral("T0K")));
    // Not prepared(), which would demand no error: the stream is answered with 404 too, so the
    // player may well end in one.
    ASSERT_TRUE(waitUntil([&] { return !p.isLoading(); }));
    EXPECT_TRUE(p.streaming());
    // One request comes from the cache's attempt and at least one from the stream. A backend may
    // ask more than once, so the count has no upper limit, and the header is checked on all of
    // them.
    ASSERT_TRUE(waitUntil([&] { return scene.own.countOf("GET", "/api/v1/files/8/download") >= 2; }));
    for (const auto& r : scene.own.requestsTo("/api/v1/files/8/download"))
      EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer T0K"));
  }
  // Without this, the count for file 7 would already stand at 1 from the cached case, and the
  // first request in the log would be an old one with the token.
  scene.own.clearRequests();
  {  // No token: the stream carries no header.
    // The query makes this a different address from the cached one, while the server still counts
    // it under the bare path.
    AudioPlayerWidget p(in(own7 + "?stream", "c.wav"), services(false, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return scene.own.countOf("GET", "/api/v1/files/7/download") == 1; }));
    EXPECT_TRUE(p.streaming());
    EXPECT_FALSE(scene.own.requests().front().hasHeader("Authorization"));
  }
  {  // Another host never gets the token, and not in the address either.
    AudioPlayerWidget p(in(foreign.baseUrl() + "/a.wav", "d.wav"), services(false, QStringLiteral("T0K")));
    ASSERT_TRUE(waitUntil([&] { return foreign.countOf("GET", "/a.wav") == 1; }));
    const RecordedRequest& r = foreign.requests().front();
    EXPECT_FALSE(r.hasHeader("Authorization"));
    EXPECT_FALSE(r.target.contains("T0K"));
  }
}

TEST_F(AudioPlayer, BeforeADurationAndANewAddressWhileTheFirstIsPrepared) {
  // The first source's download is answered only when the test lets it go.
  auto hold = std::make_shared<AnswerHold>();
  const QByteArray slow = wav(0.2);
  scene.own.on("GET", "/api/v1/files/9/download",
               [hold, slow](const RecordedRequest&) { return FakeResponse::text(slow, 200, "audio/wav").heldBy(hold); });
  const QString first = scene.own.baseUrl() + "/api/v1/files/9/download";
  AudioPlayerWidget p(in(first, "slow.wav"), services(true, QStringLiteral("T0K")));
  // Checked before the event loop runs again, so this is the state right after construction. With
  // no duration the slider's range is 0 to 1, not an empty one.
  EXPECT_TRUE(p.isLoading());
  EXPECT_EQ(p.sliderMaximum(), 1);
  EXPECT_EQ(p.sliderValue(), 0);
  EXPECT_EQ(AudioPlayerWidget::formatDuration(p.duration()), QStringLiteral("0:00"));
  EXPECT_EQ(AudioPlayerWidget::formatDuration(p.position()), QStringLiteral("0:00"));
  // The first request must have reached the server before the address changes; otherwise the new
  // source could replace it with no download under way, and the late answer would go untested.
  ASSERT_TRUE(waitUntil([&] { return hold->waiting() == 1; }));
  const QString firstId = p.mediaId();
  QList<bool> loadingShown;
  // Connected ahead of setInputs so that a change signalled during that call is recorded too.
  // Loading may be over by the time prepared() returns, so only this list can show it happened.
  QObject::connect(&p, &AudioPlayerWidget::changed, [&] { loadingShown << p.isLoading(); });
  p.setInputs(in(local, "tone.wav"));
  ASSERT_TRUE(prepared(p));
  EXPECT_TRUE(loadingShown.contains(true));  // the view showed loading for the new source
  EXPECT_EQ(p.loadedSource(), QUrl::fromLocalFile(local));
  // The first download ends now, into the cache; the player keeps the new source.
  hold->release();
  ASSERT_TRUE(waitUntil([&] { return !scene.media->isDownloading(first) && scene.media->getCachedFileSync(first); }));
  // Still one request: the change of address neither dropped the download nor started it again.
  EXPECT_EQ(scene.own.countOf("GET", "/api/v1/files/9/download"), 1);
  EXPECT_EQ(p.loadedSource(), QUrl::fromLocalFile(local));
  EXPECT_FALSE(p.isLoading());
  EXPECT_NE(p.mediaId(), firstId);
  // Another input than the address only redraws.
  QMediaPlayer* player = p.player();
  // The address is the same and just the name and side differ, so the same QMediaPlayer object
  // must remain and loading must not start again.
  p.setInputs(in(local, "renamed.wav", true));
  EXPECT_EQ(p.player(), player);
  EXPECT_FALSE(p.isLoading());
}

TEST_F(AudioPlayer, AnAddressThatCannotBePlayedIsTheErrorRow) {
  AudioPlayerWidget p(in("not an address", "x.mp3"), services(false, std::nullopt));
  ASSERT_TRUE(waitUntil([&] { return !p.isLoading(); }));
  EXPECT_TRUE(p.hasError());
  // The tap lands in the middle of where the play button would be, with the same box size for both
  // the rectangle and the tap, and the error row does not take it.
  EXPECT_FALSE(p.tap(AudioPlayerWidget::playButtonRect(AudioPlayerWidget::boxSize(280)).center(),
                     AudioPlayerWidget::boxSize(280)));
}

TEST_F(AudioPlayer, PlayingToTheEndAndTwoPlayersSharingTheSession) {
  // The empty name brings out the general title checked below. Both players are held by pointer so
  // that the test can destroy one while the other lives.
  auto first = std::make_unique<AudioPlayerWidget>(in(local, {}), services(false, std::nullopt));
  // Loading and output are tested apart, since a machine may decode the file and yet have nothing
  // to play it on. Either lack skips the test instead of failing it.
  if (!loads(*first)) GTEST_SKIP() << "no multimedia backend loads a WAV here";
  first->togglePlay();
  if (!waitUntil([&] { return first->isPlaying(); }, 3000ms)) GTEST_SKIP() << "no audio output plays here";
  EXPECT_TRUE(first->sessionStarted());
  ASSERT_FALSE(log.calls.empty());
  EXPECT_EQ(log.calls.front().first, QStringLiteral("start"));
  EXPECT_EQ(log.calls.front().second.title, QStringLiteral("Аудио"));
  EXPECT_EQ(log.calls.front().second.subtitle, QStringLiteral("Tamrix"));
  EXPECT_EQ(session.activeOwner(), first->mediaId());

  // To the end: back to 0:00 and paused, the system told at once, then the session stopped.
  if (!waitUntil([&] { return !first->isPlaying() && !first->sessionStarted(); }, 8000ms))
    GTEST_SKIP() << "the audio output never reached the end here";
  EXPECT_EQ(first->position(), Ms(0));
  ASSERT_GE(log.calls.size(), 2u);
  EXPECT_EQ(log.calls.back().first, QStringLiteral("stop"));
  // The entry before the stop. The size check above keeps this index in range.
  const auto& last = log.calls[log.calls.size() - 2];
  EXPECT_EQ(last.first, QStringLiteral("update"));
  EXPECT_FALSE(last.second.playing);
  EXPECT_EQ(last.second.position, Ms(0));

  // A second player started later owns the session; tearing it down leaves the first's binding.
  const QString tone2 = scene.dir.file("tone2.wav");
  // A copy under another path gives the second player its own address and so its own id; with one
  // shared path the owner checks could not tell the players apart.
  QFile::copy(local, tone2);
  auto second = std::make_unique<AudioPlayerWidget>(in(tone2, "tone2.wav"), services(false, std::nullopt));
  ASSERT_TRUE(loads(*second));
  first->togglePlay();
  ASSERT_TRUE(waitUntil([&] { return first->isPlaying(); }));
  second->togglePlay();
  ASSERT_TRUE(waitUntil([&] { return second->isPlaying(); }));
  EXPECT_EQ(session.activeOwner(), second->mediaId());
  const QString firstId = first->mediaId();
  second.reset();
  // The second's binding is gone and the first's is left, so ownership falls back to the first
  // player without a new start.
  EXPECT_EQ(session.owners(), std::vector<QString>{firstId});
  EXPECT_EQ(session.activeOwner(), firstId);
}

TEST_F(AudioPlayer, ScreenshotsInTheListInBothThemes) {
  // The list, messages and previews are built anew for each theme, while the fixture's server,
  // cache and session carry over.
  for (bool dark : {true, false}) {
    Shown shown(dark);
    shown.host.resize(480, 700);
    auto& messages = shown.source.messages;
    messages.clear();
    const QDateTime base(QDate::currentDate(), QTime(9, 0), Qt::LocalTime);
    // `file` is taken by value because the name and type are added to it here. The time is set
    // before the push, so the messages stand a minute apart: the first at 9:00, the fifth at 9:04.
    auto audio = [&](int64_t id, bool mine, const char* name, Json file) {
      Message m;
      m.id = id;
      m.senderId = mine ? 1 : 2;
      m.type = MessageType::file;
      file["name"] = name;
      file["mime"] = "audio/wav";
      m.metadata = std::make_shared<const Json>(Json{{"file", file}});
      m.timestamp = base.addSecs(60 * int(messages.size())).toUTC();
      messages.push_back(m);
    };
    const std::string path = local.toStdString();
    audio(801, false, "Запись встречи.wav", Json{{"url", "https://h/api/v1/files/1/download"}, {"local_path", path}});
    audio(802, true, "Голос.wav", Json{{"url", "https://h/api/v1/files/2/download"}, {"local_path", path}});
    audio(803, false, "Ошибка.mp3", Json{{"url", "not an address"}});
    audio(804, true, "Ошибка моя.mp3", Json{{"url", "not an address"}});
    audio(805, false, "В пути.wav", Json{{"url", (scene.own.baseUrl() + "/hang").toStdString()}});
    scene.own.on("GET", "/hang", [](const RecordedRequest&) {
      FakeResponse r = FakeResponse::text({}, 200, "audio/wav");
      // The stream callback writes nothing and never closes the socket, so row 805 stays loading
      // for the picture. This is why the wait below leaves it out.
      r.stream = [](QTcpSocket*) {};
      return r;
    });
    PreviewMediaContent::Services s;
    s.clock = &scene.clock;
    s.audio = std::make_shared<AudioFileSource>(scene.media.get(), nullptr, nullptr);
    s.session = &session;
    s.dark = [dark] { return dark; };
    QStringList downloads;
    s.download = [&downloads](const QString& id) { downloads << id; };
    PreviewMediaContent previews(s);
    MediaContentChain chain({&previews});
    shown.list->setMediaContent(&chain);
    shown.host.show();
    shown.list->timelineChanged();
    // Repaints at once, then runs the queued work that painting may have caused. The wait below
    // calls it on every try, and a row that has no player yet counts as not ready.
    auto paint = [&] {
      shown.list->viewport()->repaint();
      QCoreApplication::processEvents();
    };
    paint();
    ASSERT_TRUE(waitUntil([&] {
      paint();
      for (const char* id : {"801", "802", "803", "804"}) {
        AudioPlayerWidget* p = previews.audioPlayer(QString::fromLatin1(id));
        if (!p || p->isLoading()) return false;
      }
      return true;
    }));
    AudioPlayerWidget* playing = previews.audioPlayer(QStringLiteral("802"));
    // Unlike the playback test, this one does not skip without a backend: the result of the wait
    // is ignored and the picture is taken either way.
    if (loads(*playing)) {
      playing->togglePlay();
      waitUntil([&] { return playing->isPlaying(); }, 2000ms);
    }
    paint();
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    EXPECT_FALSE(saveScreenshot(&shown.host, QStringLiteral("conversation_audio_players_") + theme).isEmpty());
    // The error row keeps its download button, and it reaches the row's own download.
    const QSizeF box = AudioPlayerWidget::boxSize(AudioPlayerWidget::kWidth);
    // The download rectangle is worked out from the box at the widget's own width, and the tap is
    // given in that box's coordinates. The list of ids then shows one call, for this row.
    EXPECT_TRUE(previews.tap(QStringLiteral("803"), AudioPlayerWidget::downloadRect(box).center()));
    EXPECT_EQ(downloads, QStringList{QStringLiteral("803")});
    // The list holds a plain pointer to the chain, and the chain and previews, declared after
    // `shown`, are destroyed before it. Detaching here keeps the list from reaching them while it
    // is torn down.
    shown.list->setMediaContent(nullptr);
  }
}

}  // namespace
