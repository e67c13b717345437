// The notes' stored form (what a read makes of odd values, what a write keeps), their order, and
// the three-way merge of a sync pass.
#include "services/notes/note_entry.h"
#include "services/notes/note_json_memo.h"
#include "services/notes/note_list.h"
#include "services/notes/notes_sync_merge.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tamrix;

namespace {

// A fixed time handed to the reader as "now", so that a row can tell the fallback for a missing
// creation time from a time that was parsed.
const QDateTime kNow = QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::LocalTime);

NoteEntry read(const char* json) { return NoteEntry::fromJson(parseJson(QByteArray(json)).value(), kNow); }

// Each row gives one stored note and a predicate on what was read from it. Odd values never reject
// the note: a field falls back to a default, a single bad list item is dropped, and the rest is
// kept.
TEST(NoteEntryRead, LenientFieldsTable) {
  struct Case {
    const char* name;
    const char* json;
    std::function<bool(const NoteEntry&)> holds;
  };
  // Numbers are taken from text only when they are whole: "12" gives 12 and "42" gives 42, while
  // "12.5" leaves the chat id unset and a size of 1.5 becomes 0. The pinned flag is stricter, as
  // the text "true" does not count.
  const std::vector<Case> cases = {
      {"pinned only as the boolean true", R"({"id":"a","is_pinned":"true"})",
       [](const NoteEntry& e) { return !e.isPinned; }},
      {"pinned true", R"({"id":"a","is_pinned":true})", [](const NoteEntry& e) { return e.isPinned; }},
      {"missing creation time reads as now", R"({"id":"a"})", [](const NoteEntry& e) { return e.createdAt == kNow; }},
      {"unparsable creation time reads as now", R"({"id":"a","created_at":"yesterday"})",
       [](const NoteEntry& e) { return e.createdAt == kNow; }},
      {"numeric id as text", R"({"id":5})", [](const NoteEntry& e) { return e.id == "5"; }},
      {"chat id given as text", R"({"id":"a","source_chat_id":"12"})",
       [](const NoteEntry& e) { return e.sourceChatId == 12; }},
      {"chat id that is no integer", R"({"id":"a","source_chat_id":"12.5"})",
       [](const NoteEntry& e) { return !e.sourceChatId; }},
      {"fractional file size reads as 0", R"({"id":"a","files":[{"path":"/p","size":1.5}]})",
       [](const NoteEntry& e) { return e.files.size() == 1 && e.files[0].size == 0; }},
      {"file size as text", R"({"id":"a","files":[{"path":"/p","size":"42"}]})",
       [](const NoteEntry& e) { return e.files.size() == 1 && e.files[0].size == 42; }},
      {"missing mime is the generic one", R"({"id":"a","files":[{"path":"/p"}]})",
       [](const NoteEntry& e) { return e.files[0].mime == "application/octet-stream"; }},
      {"non-map files are skipped", R"({"id":"a","files":["x",{"name":"n"},3]})",
       [](const NoteEntry& e) { return e.files.size() == 1 && e.files[0].name == "n"; }},
      {"files that are no list", R"({"id":"a","files":{"name":"n"}})",
       [](const NoteEntry& e) { return e.files.empty(); }},
      {"source link by uuid", R"({"id":"a","source_chat_id":3,"source_message_uuid":"u-1"})",
       [](const NoteEntry& e) { return e.hasSourceLink(); }},
      {"no source link with a blank uuid and no id", R"({"id":"a","source_chat_id":3,"source_message_uuid":"  "})",
       [](const NoteEntry& e) { return !e.hasSourceLink(); }},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.holds(read(c.json))) << c.name;
}

TEST(NoteEntryRead, StoredFormWrittenBackAsRead) {
  // Key order, optional keys, microseconds and a UTC designator survive a read and a write.
  const QByteArray stored =
      R"({"id":"n1","created_at":"2026-11-30T08:15:02.123456Z","text":"Купить","is_pinned":true,)"
      R"("source_chat_id":7,"source_chat_title":"Команда","source_message_id":99,"source_message_uuid":"u-9",)"
      R"("source_sender_name":"Anna","source_preview":"…","files":[{"path":"/uploads/a.png","name":"a.png",)"
      R"("mime":"image/png","size":10}]})";
  // Compared as bytes, so a changed key order, a dropped microsecond digit or a lost Z fails here,
  // even where the JSON would mean the same.
  EXPECT_EQ(dumpJson(read(stored.constData()).toJson()), stored);
  // The counterpart with few keys: no Z, three fraction digits with the trailing zero kept, and no
  // pinned or source keys, which must not appear on writing.
  const QByteArray plain = R"({"id":"n2","created_at":"2026-11-30T08:15:02.120","text":"","files":[]})";
  EXPECT_EQ(dumpJson(read(plain.constData()).toJson()), plain);
}

TEST(NoteList, PinnedFirstThenNewest) {
  // The pinned note is the oldest of the three, so its first place can only come from the pin.
  std::vector<NoteEntry> entries = {read(R"({"id":"old","created_at":"2026-01-01T00:00:00.000"})"),
                                    read(R"({"id":"new","created_at":"2026-03-01T00:00:00.000"})"),
                                    read(R"({"id":"pin","created_at":"2025-01-01T00:00:00.000","is_pinned":true})")};
  NoteList::sort(entries);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].id, "pin");
  EXPECT_EQ(entries[1].id, "new");
  EXPECT_EQ(entries[2].id, "old");
}

// Notes made without a day share one creation time, so only tests that pass a day say anything
// about order.
NoteEntry note(const char* id, const char* text = "", int day = 1) {
  NoteEntry entry;
  entry.id = QString::fromUtf8(id);
  entry.text = QString::fromUtf8(text);
  entry.createdAt = QDateTime(QDate(2026, 1, day), QTime(12, 0), Qt::LocalTime);
  return entry;
}

// Sorted, so that the comparison is about which notes survive and not where they stand. The
// expected ids in the table have to be in sorted order as well.
QStringList idsOf(const std::vector<NoteEntry>& entries) {
  QStringList ids;
  for (const NoteEntry& e : entries) ids << e.id;
  ids.sort();
  return ids;
}

TEST(NotesSyncMerge, CasesTable) {
  using Base = NotesSyncMerge::Base;
  // The base is what both sides had after the last sync. It tells a deletion from an addition: an
  // id in the base that one side lacks was deleted there, an id outside the base was added.
  struct Case {
    const char* name;
    std::optional<Base> base;
    NotesSyncMerge::Side local;
    NotesSyncMerge::Side server;
    QStringList ids;
    bool visible;
  };
  // In the first row B is in the base and on the server but not here, so it was deleted here and
  // only A remains. In the second row C is on the server but not in the base, so it is new and
  // arrives. Visibility works the same way: the side that differs from the base decides. Without a
  // base nothing can be read as deleted, hence the union.
  const std::vector<Case> cases = {
      {"deleted here stays deleted",
       Base{{"A", "B"}, true},
       {{note("A")}, true},
       {{note("A"), note("B")}, true},
       {"A"},
       true},
      {"added there arrives", Base{{"A"}, true}, {{note("A")}, true}, {{note("A"), note("C")}, true}, {"A", "C"}, true},
      {"deleted there goes here too",
       Base{{"A", "B"}, true},
       {{note("A"), note("B")}, true},
       {{note("A")}, true},
       {"A"},
       true},
      {"added here is kept", Base{{"A"}, true}, {{note("A"), note("D")}, true}, {{note("A")}, true}, {"A", "D"}, true},
      {"no base: the union, shown when either shows",
       std::nullopt,
       {{note("A")}, false},
       {{note("B")}, true},
       {"A", "B"},
       true},
      {"hidden here, unchanged there stays hidden", Base{{}, true}, {{}, false}, {{}, true}, {}, false},
      {"shown there, unchanged here follows there", Base{{}, false}, {{}, false}, {{}, true}, {}, true},
      {"changed on both sides: local wins", Base{{}, false}, {{}, true}, {{}, true}, {}, true},
      {"blank ids never survive", std::nullopt, {{note("  ")}, true}, {{note(""), note("E")}, true}, {"E"}, true},
  };
  for (const auto& c : cases) {
    const auto merged = NotesSyncMerge::merge(c.base, c.local, c.server);
    EXPECT_EQ(idsOf(merged.entries), c.ids) << c.name;
    EXPECT_EQ(merged.visible, c.visible) << c.name;
  }
}

TEST(NotesSyncMerge, SharedIdKeepsTheLocalEntryAndTheResultIsSorted) {
  // A was edited on both sides, and the local text is kept. B is dated day 5 against A's day 1, so
  // it comes first although it arrived from the server.
  const auto merged = NotesSyncMerge::merge(NotesSyncMerge::Base{{"A"}, true}, {{note("A", "edited here", 1)}, true},
                                            {{note("A", "edited there", 1), note("B", "", 5)}, true});
  ASSERT_EQ(merged.entries.size(), 2u);
  EXPECT_EQ(merged.entries[0].id, "B") << "newest first";
  EXPECT_EQ(merged.entries[1].text, "edited here");
  // The merged list runs B, A and the base still equals one written as A, B: the order of the
  // notes plays no part in it.
  EXPECT_EQ(NotesSyncMerge::baseOf(merged), (NotesSyncMerge::Base{{"A", "B"}, true}));
}

// The memo's text of a list is the one the list writes itself, whatever changed since the last
// call: nothing, a note edited in place, the order, a note gone.
TEST(NoteJsonMemoTest, TheTextIsAlwaysTheListsOwn) {
  // Hides the helper of the same name above. The notes here share one fixed UTC time, so the
  // list's text differs only through what the steps change.
  auto note = [](const char* id, const char* text) {
    NoteEntry e;
    e.id = QString::fromLatin1(id);
    e.createdAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC);
    e.createdAtUtc = true;
    e.text = QString::fromUtf8(text);
    return e;
  };
  std::vector<NoteEntry> list = {note("a", "первая"), note("b", "вторая"), note("c", "третья")};
  NoteJsonMemo memo;
  // The steps build on each other: the swap turns a, b, c into c, b, a, and the erase then leaves
  // b, a. The empty steps ask again with nothing changed, once at the start and once after the
  // erase, when a remnant of the longer list would show.
  const auto steps = std::vector<std::function<void()>>{
      [] {},
      [&] { list[1].text = QStringLiteral("правка"); },
      [&] { list[1].isPinned = true; },
      [&] { std::swap(list[0], list[2]); },
      [&] { list.erase(list.begin()); },
      [] {},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i]();
    // The expected text is written anew from the whole list each time, so the memo is measured
    // against a result that keeps nothing between calls.
    EXPECT_EQ(memo.listText(list), dumpJson(NoteList::toJson(list))) << "step " << i;
  }
}

}  // namespace
