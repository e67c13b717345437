/*
 * Checks the rules that merge, order and normalise raw JSON message maps, and the memo that turns
 * a page of such maps into messages. Inputs are small inline JSON arrays or the server page
 * fixture, so each expectation can be traced to the fields in view. The merge and sort tests work
 * on maps alone. The normalising tests first run a map through MessageMapper, because
 * normalisation takes both the raw map and the message read from it. The memo tests start from an
 * empty ParsedMessagesMemo, so its size counts only the pages parsed in that test.
 */
#include "features/chat/data/repositories/message_map_rules.h"

#include "features/chat/data/mappers/message_mapper.h"
#include "features/chat/data/repositories/parsed_messages_memo.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

// Expects a JSON array and copies its elements in order. Malformed text makes the parse throw,
// which fails the calling test.
std::vector<Json> maps(const char* json) {
  std::vector<Json> out;
  for (const Json& m : Json::parse(json)) out.push_back(m);
  return out;
}

// TAMRIX_SOURCE_DIR, when set, decides where the fixture is looked up. A failed open is only
// recorded by EXPECT_TRUE; the parse of the empty text that follows then throws, so no test goes
// on with an empty page.
std::vector<Json> fixturePage() {
  QString root = qEnvironmentVariable("TAMRIX_SOURCE_DIR");
  if (root.isEmpty()) root = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/../..");
  QFile file(root + QStringLiteral("/tests/features/chat/fixtures/server_page.json"));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  std::vector<Json> out;
  for (const Json& m : Json::parse(file.readAll().toStdString())) out.push_back(m);
  return out;
}

// The two rows have different ids, "temp-1" and "812", so only the shared client_message_id "C"
// can pair them. The merged row takes the server's key but keeps fields the server did not send:
// timestamp stays T1 while created_at T2 is added. The pair counts as one update and no addition.
TEST(MessageMapRules, TemporaryRowMeetsItsServerTwin) {
  const auto existing =
      maps(R"([{"id":"temp-1","uuid":"temp-1","client_message_id":"C","timestamp":"T1","text":"hi"}])");
  const auto incoming = maps(R"([{"id":812,"uuid":"812","client_message_id":"C","created_at":"T2","text":"hi"}])");
  const auto r = MessageMapRules::mergeMessageMaps(existing, incoming);
  ASSERT_EQ(r.merged.size(), 1u);
  EXPECT_EQ(MessageMapRules::messageKey(r.merged[0]), "812");
  EXPECT_EQ(r.merged[0]["timestamp"], "T1");
  EXPECT_EQ(r.merged[0]["created_at"], "T2");
  EXPECT_EQ(r.added, 0);
  EXPECT_EQ(r.updated, 1);
  EXPECT_EQ(r.changed.size(), 1u);
}

// The sender's photo as the cache keeps it: the temporary row drawn while uploading, then the
// server's copy, which names the stored file only in flat keys. The merged row must stop claiming
// an upload and, read back, still address the stored file (the local copy lives in a temporary
// folder that goes with the process).
TEST(MessageMapRules, AnOwnPhotoKeepsItsStoredFileAfterTheServerCopyMerges) {
  const auto existing = maps(R"([{"id":"temp-5","uuid":"temp-5","client_message_id":"C","type":"image",
      "timestamp":"2026-12-28T14:42:49.809Z","send_status":"sending","is_sent":false,
      "file":{"name":"p.jpg","mime":"image/jpeg","size":9,"uploading":true,"upload_progress":0.4,
              "pipeline_stage":"uploading","local_path":"/tmp/tamrix-x/p.jpg"}}])");
  const auto incoming = maps(R"([{"id":2,"uuid":"2","client_message_id":"C","sender_id":101,
      "created_at":"2026-12-28T14:42:49.900Z","encrypted":true,"file_id":"file-1","file_name":"p.jpg",
      "file_mime":"image/jpeg","file_size":9,"nonce":"n","mac":"m","encrypted_keys":{"101:d":"k"}}])");
  const auto r = MessageMapRules::mergeMessageMaps(existing, incoming);
  ASSERT_EQ(r.merged.size(), 1u);
  const Json& row = r.merged[0];
  // The incoming map has neither a file object nor a send_status, so copying its fields over would
  // leave the upload at 0.4 and "sending". The merge itself has to settle these values.
  EXPECT_EQ(row["file"]["uploading"], false);
  EXPECT_EQ(row["file"]["upload_progress"], 1.0);
  EXPECT_EQ(row["file"]["pipeline_stage"], "sent");
  EXPECT_EQ(row["send_status"], "sent");
  EXPECT_EQ(row["is_sent"], true);

  const Message read = MessageMapper::fromMap(row, QStringLiteral("http://h"), Json{{"id", 101}}, 101, Json::array());
  ASSERT_TRUE(read.metadata);
  const Json& file = (*read.metadata)["file"];
  // The nested file object never had an id; this one can only come from the flat file_id that the
  // merge brought in.
  EXPECT_EQ(file["id"], "file-1");
  EXPECT_FALSE(file["url"].is_null());
  EXPECT_NE(file["url"].get<std::string>().find("file-1"), std::string::npos) << file.dump();
}

TEST(MessageMapRules, MergeKeepsReadStateAndCountsOnlyChanges) {
  const auto existing = maps(R"([{"id":1,"is_read":true,"text":"a","extra":5},{"text":"no key"}])");
  // Read state only moves forward: an incoming false does not undo a cached true. The merged row
  // also carries isRead, which the cached one lacked, and counts as updated.
  auto r = MessageMapRules::mergeMessageMaps(existing, maps(R"([{"id":1,"is_read":false}])"));
  EXPECT_EQ(r.merged[0]["is_read"], true);
  EXPECT_EQ(r.merged[0]["isRead"], true);
  EXPECT_EQ(r.updated, 1);
  EXPECT_EQ(r.merged.size(), 1u) << "a cached map without key leaves with the write-back";

  // Neither repeating a stored value nor sending null for a field the row lacks is a change, so
  // both counters stay at zero.
  const char* sameCases[] = {R"([{"id":1,"text":"a"}])", R"([{"id":1,"missing":null}])"};
  for (const char* same : sameCases) {
    r = MessageMapRules::mergeMessageMaps(existing, maps(same));
    EXPECT_EQ(r.added + r.updated, 0) << same;
  }
  // Only the map with an id is counted; the incoming one without a key adds nothing.
  r = MessageMapRules::mergeMessageMaps(existing, maps(R"([{"id":2,"text":"b"},{"text":"skipped"}])"));
  EXPECT_EQ(r.added, 1);
}

TEST(MessageMapRules, OrderByTimeThenKeyText) {
  const auto sorted = MessageMapRules::sortedMessageMaps(maps(R"([
    {"id":9,"created_at":1700000000},
    {"id":10,"created_at":1700000000000},
    {"id":3,"created_at":"2023-11-14T22:13:21Z"},
    {"id":4},
    {"id":5,"created_at":1800000000,"source_type":" TELEGRAM ","source_published_at":1600000000}
  ])"));
  std::vector<int> ids;
  for (const Json& m : sorted) ids.push_back(m["id"].get<int>());
  // Row 4 has no time and goes first. Row 5 sorts by its source_published_at of 1600000000, not
  // its later created_at, and " TELEGRAM " is recognised despite the spaces and capitals. Rows 9
  // and 10 are the same instant, one in seconds and one in milliseconds, so the key text decides:
  // "10" precedes "9". Row 3 is one second later.
  EXPECT_EQ(ids, (std::vector<int>{4, 5, 10, 9, 3}));
  // A list already in order comes back as it is; one whose only fault is a tie in the wrong order
  // is put right by its keys.
  for (const char* list : {R"([{"id":10,"created_at":1},{"id":9,"created_at":1},{"id":2,"created_at":2}])",
                           R"([{"id":9,"created_at":1},{"id":10,"created_at":1},{"id":2,"created_at":2}])",
                           R"([{"id":2,"created_at":2},{"id":9,"created_at":1},{"id":10,"created_at":1}])"}) {
    ids.clear();
    for (const Json& m : MessageMapRules::sortedMessageMaps(maps(list))) ids.push_back(m["id"].get<int>());
    EXPECT_EQ(ids, (std::vector<int>{10, 9, 2})) << list;
  }
}

// A page handed over maps exactly as the same page lent: the same messages, and the same maps to
// cache, normalised where they were to change and untouched where not.
TEST(MessageMapRules, AGivenPageMapsAsALentOne) {
  MessageParseContext ctx;
  ctx.chatId = 3;
  ctx.currentUserId = 7;
  ctx.baseUrl = QStringLiteral("https://chat.example.org");
  ctx.members = Json::parse(R"([{"id":9,"name":"Борис","avatar_url":"/a/9.png"}])");
  std::vector<Json> page = fixturePage();
  // This row has no sender_name and carries is_mine, so at least one map needs normalising. Its
  // name can come only from member 9 in the context.
  page.push_back(Json::parse(R"({"id":77,"sender_id":9,"text":"без имени","is_mine":false})"));
  const ParsedMessages lent = ParsedMessagesMemo::parseUncached(page, ctx);
  // The copy is what gets moved from; page itself must stay intact for the key lookup at the end.
  std::vector<Json> given = page;
  const ParsedMessages taken = ParsedMessagesMemo::parseUncached(std::move(given), ctx);
  // Without a normalised map the comparisons below would not exercise the changed case.
  ASSERT_GT(lent.normalizedCount, 0);
  EXPECT_EQ(taken.normalizedCount, lent.normalizedCount);
  EXPECT_EQ(*taken.normalizedMaps, *lent.normalizedMaps);
  ASSERT_EQ(taken.messages.size(), lent.messages.size());
  for (qsizetype i = 0; i < lent.messages.size(); ++i) {
    EXPECT_EQ(taken.messages[i], lent.messages[i]) << i;
    EXPECT_EQ(taken.messages[i].senderName, lent.messages[i].senderName) << i;
    EXPECT_EQ(taken.messages[i].isMine, lent.messages[i].isMine) << i;
  }
  EXPECT_EQ(lent.normalizedMaps->back()["sender_name"], "Борис");
  EXPECT_FALSE(lent.normalizedMaps->back().contains("is_mine"));

  ParsedMessagesMemo memo;
  std::vector<Json> again = page;
  EXPECT_EQ(*memo.parse(std::move(again), ctx).normalizedMaps, *lent.normalizedMaps);
  // The key has to be taken before normalisation alters the given maps, or a later lookup with the
  // same raw page would miss.
  EXPECT_TRUE(memo.contains(ParsedMessagesMemo::buildKey(page, ctx))) << "the page's key is that of its maps as given";
}

TEST(MessageMapRules, NormalisationForTheCache) {
  // The sender fields are already filled in, which leaves is_mine as the reason for the change.
  const Json full = Json::parse(
      R"({"id":1,"is_mine":false,"sender_id":5,"sender_name":"A","sender_avatar_url":"u","sender_slot_id":"S"})");
  auto n = MessageMapRules::normalizeMessageForCache(full, MessageMapper::fromMap(full, {}, nullptr, std::nullopt));
  EXPECT_TRUE(n.changed);
  EXPECT_FALSE(n.map.contains("is_mine"));

  const Json bare = Json::parse(R"({"id":1,"text":"x"})");
  n = MessageMapRules::normalizeMessageForCache(bare, MessageMapper::fromMap(bare, {}, nullptr, std::nullopt));
  EXPECT_FALSE(n.changed);
  EXPECT_EQ(n.map, bare);

  // An ownership left empty is no ownership cached: the map stays as it came.
  const Json unowned = Json::parse(R"({"id":1,"text":"x","sender_id":5,"is_mine":null})");
  n = MessageMapRules::normalizeMessageForCache(unowned, MessageMapper::fromMap(unowned, {}, nullptr, std::nullopt));
  EXPECT_FALSE(n.changed);
  EXPECT_EQ(n.map, unowned);

  // The flat sender fields are filled from the nested sender: the slot id is trimmed and the
  // relative avatar path is joined to the base address.
  const Json filled = Json::parse(R"({"id":1,"sender":{"id":4,"slot_id":" QW ","avatar_url":"/a.png"}})");
  n = MessageMapRules::normalizeMessageForCache(filled,
                                                MessageMapper::fromMap(filled, "https://h", nullptr, std::nullopt));
  EXPECT_EQ(n.map["sender_id"], 4);
  EXPECT_EQ(n.map["sender_slot_id"], "QW");
  EXPECT_EQ(n.map["sender_avatar_url"], "https://h/a.png");

  const auto list = maps(R"([{"id":1,"a":1},{"id":2}])");
  // Replacements are matched by key, so id 2 lands in the second place and the map without a key
  // is ignored.
  const auto replaced = MessageMapRules::replaceNormalizedMessages(list, maps(R"([{"id":2,"b":2},{"x":1}])"));
  EXPECT_EQ(replaced[1]["b"], 2);
  EXPECT_EQ(MessageMapRules::replaceNormalizedMessages(list, maps(R"([{"x":1}])")), list);
}

TEST(MessageMapRules, PageParseSkipsMalformedMapsAndMemoises) {
  ParsedMessagesMemo memo;
  MessageParseContext ctx;
  ctx.chatId = 3;
  ctx.currentUserId = 7;
  ctx.baseUrl = QStringLiteral("https://chat.example.org");
  const auto page = fixturePage();
  const ParsedMessages parsed = memo.parse(page, ctx);
  ASSERT_EQ(parsed.messages.size(), 5) << "the map with malformed reactions is skipped";
  // The skipped map keeps its place among the normalised maps, so an index into messages need not
  // point to the same row there.
  EXPECT_EQ(parsed.normalizedMaps->size(), page.size());
  EXPECT_EQ(parsed.messages[1].type, MessageType::image);
  EXPECT_EQ(parsed.messages[1].attachments.value(0), "https://chat.example.org/api/v1/files/f-1/download");
  EXPECT_EQ(parsed.messages[2].content, "📞 Звонок");
  EXPECT_EQ(parsed.messages[3].replyToMessage->content, "Привет! Как дела?");
  EXPECT_EQ(parsed.messages[4].type, MessageType::voice);
  EXPECT_EQ(parsed.messages[0].isMine, true);
  EXPECT_EQ(parsed.messages[1].isMine, false);
  EXPECT_EQ(memo.size(), 1u);

  const ParsedMessages again = memo.parse(page, ctx);
  EXPECT_EQ(again.normalizedMaps, parsed.normalizedMaps) << "a hit hands out the stored page";
  EXPECT_EQ(memo.size(), 1u);

  auto changed = page;
  // One changed field in one map makes a different key, and so a new entry.
  changed[0]["is_read"] = false;
  memo.parse(changed, ctx);
  EXPECT_EQ(memo.size(), 2u);
  // The members belong to the key too: the unchanged page is parsed anew once they differ, as
  // sender names may depend on them.
  ctx.members = Json::parse(R"([{"id":7,"name":"Анна"}])");
  memo.parse(page, ctx);
  EXPECT_EQ(memo.size(), 3u);
}

TEST(MessageMapRules, MemoForgetsTheOldestOfSixtyFivePages) {
  ParsedMessagesMemo memo;
  MessageParseContext ctx;
  std::vector<std::string> keys;
  for (int i = 0; i < 65; ++i) {
    std::vector<Json> page{Json{{"id", i}, {"text", "m"}}};
    keys.push_back(ParsedMessagesMemo::buildKey(page, ctx));
    memo.parse(page, ctx);
    // Page 0 is asked for again while still stored. Were hits to renew an entry, page 1 would be
    // the one dropped at the 65th insertion; the checks below expect page 0 to go.
    if (i == 10) memo.parse(std::vector<Json>{Json{{"id", 0}, {"text", "m"}}}, ctx);  // a hit does not refresh
  }
  EXPECT_EQ(memo.size(), ParsedMessagesMemo::kCapacity);
  EXPECT_FALSE(memo.contains(keys[0]));
  EXPECT_TRUE(memo.contains(keys[1]));
  EXPECT_TRUE(memo.contains(keys[64]));
}

}  // namespace
