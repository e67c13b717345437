// Remembered video positions: the keys, the end of a video, and the throttled writes to the
// preferences on the test clock, read back by a store over the same preferences.
#include "services/media/video/video_playback_position_store.h"

#include "platform/preferences.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace video_playback_position_store_test {

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::VideoPlaybackPositionStore;
using tamrix::testing::runTask;

namespace {

TEST(VideoPlaybackPositionStore, KeysComeFromThePathTheIdOrTheUrlAsGiven) {
  struct Case {
    const char* label;
    std::optional<Json> file;
    QString url;
    QString source;  // what the key hashes
  };
  const Case cases[] = {
      {"processed path", Json{{"processed_path", " /home/u/v.mp4 "}, {"id", 77}}, "u", "local:/home/u/v.mp4"},
      {"local path without processed", Json{{"local_path", "/home/u/v.mp4"}}, "u", "local:/home/u/v.mp4"},
      {"blank processed path shadows the local one", Json{{"processed_path", " "}, {"local_path", "/x"}, {"id", 77}},
       "u", "id:77"},
      {"id as number", Json{{"id", 77}}, "u", "id:77"},
      {"_id only when id is absent", Json{{"_id", "abc"}}, "u", "id:abc"},
      {"nothing: the url as given", Json{{"name", "v.mp4"}}, "HTTPS://H/v.mp4#x", "url:HTTPS://H/v.mp4#x"},
      {"no description", std::nullopt, "https://h/v.mp4", "url:https://h/v.mp4"},
  };
  for (const auto& c : cases) {
    const QString expected =
        QString::fromLatin1(QCryptographicHash::hash(c.source.toUtf8(), QCryptographicHash::Sha1).toHex());
    EXPECT_EQ(VideoPlaybackPositionStore::keyFor(c.file, c.url), expected) << c.label;
  }
  // Known values, computed apart.
  EXPECT_EQ(VideoPlaybackPositionStore::keyFor(Json{{"local_path", "/home/u/v.mp4"}}, ""),
            "ceaf1fa64f43b825e519fa3e2e0f342a7c60f0fb");
  EXPECT_EQ(VideoPlaybackPositionStore::keyFor(Json{{"id", "77"}}, ""), "c7ef7801aefe4519b689188afa2bc638df36b44f");
}

TEST(VideoPlaybackPositionStore, PositionsSurviveInThePreferencesWithThrottledWrites) {
  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  auto prefs = tamrix::platform::Preferences::open(dir.file("prefs"));
  ASSERT_TRUE(prefs);
  VideoPlaybackPositionStore store(prefs.get(), clock);
  const QString key = "k1";
  const QString pref = VideoPlaybackPositionStore::kPreferencePrefix + key;

  runTask(store.save(key, 12'345'678us, 60s));
  EXPECT_EQ(store.getSync(key), 12345ms);
  EXPECT_EQ(prefs->getInt(pref), 12345);
  // 300 ms later: the memory moves, the preferences keep the first write.
  clock.advance(300ms);
  runTask(store.save(key, 13s, 60s));
  EXPECT_EQ(store.getSync(key), 13s);
  EXPECT_EQ(prefs->getInt(pref), 12345);
  // Unless forced; and 900 ms after the last write a save writes again.
  runTask(store.save(key, 14s, 60s, true));
  EXPECT_EQ(prefs->getInt(pref), 14000);
  clock.advance(899ms);
  runTask(store.save(key, 15s, 60s));
  EXPECT_EQ(prefs->getInt(pref), 14000);
  clock.advance(1ms);
  runTask(store.save(key, 16s, 60s));
  EXPECT_EQ(prefs->getInt(pref), 16000);

  // Another process over the same preferences resumes there.
  VideoPlaybackPositionStore later(prefs.get(), clock);
  EXPECT_EQ(later.getSync(key), std::nullopt);
  EXPECT_EQ(runTask(later.get(key)), 16s);
  EXPECT_EQ(later.getSync(key), 16s);

  // 59.5 s of 60 s is the end: stored as 0 and read as none, here and after a restart.
  clock.advance(1s);
  runTask(store.save(key, 59'500ms, 60s));
  EXPECT_EQ(prefs->getInt(pref), 0);
  EXPECT_EQ(store.getSync(key), std::nullopt);
  VideoPlaybackPositionStore restarted(prefs.get(), clock);
  EXPECT_EQ(runTask(restarted.get(key)), std::nullopt);
  // Without a known total the position is kept as it is.
  runTask(store.save("k2", 59'500ms, 0us));
  EXPECT_EQ(store.getSync("k2"), 59500ms);
}

}  // namespace

}  // namespace video_playback_position_store_test
