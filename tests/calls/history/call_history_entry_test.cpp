/*
 * Pins the stored and the exchanged form of a call history entry. The binary codec is checked
 * against a fixed record, which other tests copy and damage to separate the oddities the decoder
 * tolerates from those it refuses. The JSON side is checked the same way: exact output for
 * writing, lenient field rules for server items, and strict rules for a start time that is present
 * but unreadable. A last test feeds one set of cut and altered records to both decode() and
 * scan(), which must accept and refuse the same ones. A zone guard is set wherever local time
 * could change the result.
 */
#include "calls/history/call_history_entry.h"

#include "calls/history/call_history_codec.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

namespace call_history_entry_test {

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::calls::CallDirection;
using tamrix::calls::CallHistoryCodec;
using tamrix::calls::CallHistoryEntry;
using tamrix::calls::CallResult;

namespace {

// The common starting entry: optional fields stay unset, so a test changes just what it is about.
// It must stay equal to the fixed bytes below, or the codec tests that compare with it fail.
CallHistoryEntry plainCall() {
  CallHistoryEntry entry;
  entry.id = "c1";
  entry.callId = "c1";
  entry.title = "A";
  entry.startedAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
  entry.direction = CallDirection::outgoing;
  entry.result = CallResult::completed;
  entry.duration = 65s;
  return entry;
}

const QByteArray kPlainCallBytes = QByteArray::fromHex(
    "2C100004020000006331010402000000633102040100000041031200008056febc78420104"
    "2A01052B000603000"
    "72D0000000092fe8e4108030009000A000B000C000D000E0300"
    "0F00");

// Handed to fromJson() as the current time. It differs from the times used in the items, so a
// start equal to it can only have come from the fallback.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1800000000000, Qt::UTC);

}  // namespace

TEST(CallHistoryCodec, WritesTheFixedRecordBytesAndReadsThemBack) {
  tamrix::testing::ZoneGuard zone;
  // Compared as spaced hex so that a mismatch prints readable bytes. Writing and reading are
  // checked against the same constant, since a round trip alone would not notice both sides
  // changing together.
  EXPECT_EQ(CallHistoryCodec::encode(plainCall()).toHex(' '), kPlainCallBytes.toHex(' '));
  const auto read = CallHistoryCodec::decode(kPlainCallBytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, plainCall());
  // QDateTime equality compares instants and ignores how they are expressed, so the UTC flag needs
  // a check of its own.
  EXPECT_EQ(read->startedAt.timeSpec(), Qt::UTC);
}

TEST(CallHistoryCodec, EveryFieldSurvivesAndTimesKeepTheirZoneFlag) {
  tamrix::testing::ZoneGuard zone;
  CallHistoryEntry full = plainCall();
  full.id = "srv-9";
  full.title = "Анна 😀";
  // The odd 123 milliseconds and the local flag both have to come back; a codec that kept whole
  // seconds, or turned times into UTC, would fail here.
  full.startedAt = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::LocalTime);
  full.direction = CallDirection::incoming;
  full.result = CallResult::declined;
  full.withVideo = true;
  // 59.900123 seconds: the last three digits are lost if the duration is stored in milliseconds.
  full.duration = 59'900'123us;
  full.encrypted = true;
  full.peerUserId = 42;
  // Present but empty, which has to survive as such next to the filled fields.
  full.peerName = "";
  full.peerAvatarUrl = "/avatars/42.png";
  full.chatId = 5;
  full.chatTitle = "Чат";
  full.synced = true;
  full.resultDetail = "busy";
  const auto read = CallHistoryCodec::decode(CallHistoryCodec::encode(full));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, full);
  EXPECT_EQ(read->startedAt.timeSpec(), Qt::LocalTime);
}

TEST(CallHistoryCodec, ReadsOddBytesLeniently) {
  tamrix::testing::ZoneGuard zone;
  QByteArray bytes = kPlainCallBytes;
  // direction byte 7 and result byte 9
  bytes[bytes.indexOf(QByteArray::fromHex("042A")) + 2] = 7;
  // The search finds the two bytes in front of the value, and + 2 lands on the value itself. An
  // unknown direction is read as incoming and an unknown result as cancelled, so neither spoils
  // the record.
  bytes[bytes.indexOf(QByteArray::fromHex("052B")) + 2] = 9;
  // the older time form: tag 16, milliseconds only, local time
  QByteArray old = bytes;
  // at + 1 is the tag, followed by the eight bytes that stay; the byte at at + 10 goes, which
  // leaves the older form one byte shorter.
  const qsizetype at = old.indexOf(QByteArray::fromHex("0312"));
  old[at + 1] = 16;
  old.remove(at + 10, 1);
  // the fields in another order, plus an index this version does not know
  QByteArray shuffled = QByteArray::fromHex("2C11") + QByteArray::fromHex("1F0401000000") + "x";
  // Without its two leading bytes the record is rotated: the part from 0E0300 on comes first and
  // the rest follows. Decoding must therefore go by field index, not by position, and step over
  // the unknown index.
  const QByteArray body = kPlainCallBytes.mid(2);
  shuffled += body.mid(body.indexOf(QByteArray::fromHex("0E0300")));
  shuffled += body.left(body.indexOf(QByteArray::fromHex("0E0300")));

  const auto lenient = CallHistoryCodec::decode(bytes);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->direction, CallDirection::incoming);
  EXPECT_EQ(lenient->result, CallResult::cancelled);
  const auto older = CallHistoryCodec::decode(old);
  ASSERT_TRUE(older);
  // The instant is unchanged by the older form; only the flag differs, and it is read as local.
  EXPECT_EQ(older->startedAt.toMSecsSinceEpoch(), 1700000000000);
  EXPECT_EQ(older->startedAt.timeSpec(), Qt::LocalTime);
  const auto reordered = CallHistoryCodec::decode(shuffled);
  ASSERT_TRUE(reordered);
  EXPECT_EQ(*reordered, plainCall());
}

TEST(CallHistoryCodec, DamagedRecordsAreRefused) {
  QByteArray wrongType = kPlainCallBytes;
  // The index stays while the value becomes a text, so the decoder has to check the type of a
  // field it knows.
  wrongType.replace(QByteArray::fromHex("0E0300"), QByteArray::fromHex("0E0401000000") + "x");
  QByteArray missingSynced = kPlainCallBytes;
  // Renaming the index from 0E to 1E keeps the record well formed but leaves synced out. Unknown
  // indexes are skipped, so the refusal comes from the absent field.
  missingSynced.replace(QByteArray::fromHex("0E0300"), QByteArray::fromHex("1E0300"));
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"empty", {}},
      {"another type", QByteArray::fromHex("0401000000") + "x"},
      {"cut inside a text", kPlainCallBytes.left(9)},
      {"cut before the last field", kPlainCallBytes.chopped(2)},
      {"synced holds a text", wrongType},
      {"synced missing", missingSynced},
      {"text count past the end", QByteArray::fromHex("2C010004FFFFFF7F")},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so a message found here was set by this very call.
    QString error;
    EXPECT_FALSE(CallHistoryCodec::decode(c.bytes, &error)) << c.name;
    EXPECT_FALSE(error.isEmpty()) << c.name;
  }
}

TEST(CallHistoryEntryJson, WritesEveryKeyInOrderWithUtcTimes) {
  tamrix::testing::ZoneGuard zone;
  CallHistoryEntry entry = plainCall();
  // The seconds are cut, not rounded: 59.9 s is written as 59, while ended_at keeps the fraction,
  // 22:13:20.000 + 59.900 s = 22:14:19.900.
  entry.duration = 59'900ms;
  entry.resultDetail = "no_answer";
  EXPECT_EQ(entry.toJson().dump(),
            R"({"call_id":"c1","peer_user_id":null,"peer_name":null,"peer_avatar_url":null,"chat_id":null,)"
            R"("chat_title":null,"direction":"outgoing","result":"completed","result_detail":"no_answer",)"
            R"("with_video":false,"encrypted":false,"duration_seconds":59,)"
            R"("started_at":"2023-11-14T22:13:20.000Z","ended_at":"2023-11-14T22:14:19.900Z"})");
  CallHistoryEntry missed = plainCall();
  missed.duration = 0s;
  missed.peerUserId = 42;
  missed.chatId = 5;
  const Json json = missed.toJson();
  // A call of zero length ends at the instant it started; ended_at is still written, not left
  // null.
  EXPECT_EQ(json["ended_at"], json["started_at"]);
  EXPECT_EQ(json["peer_user_id"], Json(42));
  EXPECT_EQ(json["chat_id"], Json(5));
}

TEST(CallHistoryEntryJson, ReadsServerItemsLeniently) {
  tamrix::testing::ZoneGuard zone;
  // Uses EXPECT because an ASSERT cannot return from a lambda that yields a value; after a failure
  // the empty entry lets the remaining checks run.
  const auto read = [](const char* text) {
    auto result = CallHistoryEntry::fromJson(Json::parse(text), kNow);
    EXPECT_TRUE(result.ok()) << text;
    return result.ok() ? result.value() : CallHistoryEntry{};
  };
  // Every mismatch has its own outcome. "Incoming" with a capital is not recognised and becomes
  // outgoing, the text "true" is not a boolean, and 12.5 seconds gives 0. A numeric text is taken
  // as an id, but "x" leaves it unset. The empty peer_name still wins over chat_title, and the
  // missing id is filled from call_id.
  const CallHistoryEntry odd =
      read(R"({"call_id":"c2","direction":"Incoming","with_video":"true","duration_seconds":12.5,)"
           R"("peer_user_id":"42","chat_id":"x","peer_name":"","chat_title":"Чат","result":"declined",)"
           R"("resultDetail":"busy","encrypted":true,"started_at":"2024-03-01T10:00:00.250Z"})");
  EXPECT_EQ(odd.id, "c2");
  EXPECT_EQ(odd.direction, CallDirection::outgoing);
  EXPECT_FALSE(odd.withVideo);
  EXPECT_EQ(odd.duration, 0s);
  EXPECT_EQ(odd.peerUserId, 42);
  EXPECT_EQ(odd.chatId, std::nullopt);
  EXPECT_EQ(odd.title, "");
  EXPECT_EQ(odd.result, CallResult::declined);
  EXPECT_EQ(odd.resultDetail, "busy");
  EXPECT_TRUE(odd.encrypted);
  EXPECT_TRUE(odd.synced);
  EXPECT_EQ(odd.startedAt, QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0, 250), Qt::UTC));

  // With a null peer_name and no chat_title the title falls back to the generic word. The text
  // "65" is accepted as a duration, and a missing started_at takes the time passed in.
  const CallHistoryEntry bare = read(R"({"peer_name":null,"result":"weird","duration_seconds":"65"})");
  EXPECT_EQ(bare.id, "");
  EXPECT_EQ(bare.callId, "");
  EXPECT_EQ(bare.title, "Звонок");
  EXPECT_EQ(bare.result, CallResult::cancelled);
  EXPECT_EQ(bare.direction, CallDirection::outgoing);
  EXPECT_EQ(bare.duration, 65s);
  EXPECT_EQ(bare.startedAt, kNow);

  EXPECT_EQ(read(R"({"id":"srv-1","call_id":"c3","chat_title":"Чат","direction":"incoming"})").title, "Чат");
  EXPECT_EQ(read(R"({"id":"srv-1","call_id":"c3"})").id, "srv-1");
}

TEST(CallHistoryEntryJson, ServerTimesKeepTheirZoneAndZoneLessOnesAreLocal) {
  tamrix::testing::ZoneGuard zone;  // UTC+7
  // Offsets are subtracted to reach UTC: 10:00 at +03:00 is 07:00, 10:00 at -01:30 is 11:30.
  // Digits beyond milliseconds are dropped, and the text with no zone is read at UTC+7, giving
  // 03:00.
  const struct {
    const char* text;
    QDateTime instant;
  } cases[] = {
      {"2024-03-01T10:00:00Z", QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC)},
      {"2024-03-01T10:00:00.123+03:00", QDateTime(QDate(2024, 3, 1), QTime(7, 0, 0, 123), Qt::UTC)},
      {"2024-03-01 10:00:00.123456-0130", QDateTime(QDate(2024, 3, 1), QTime(11, 30, 0, 123), Qt::UTC)},
      {"2024-03-01T10:00:00", QDateTime(QDate(2024, 3, 1), QTime(3, 0), Qt::UTC)},
  };
  for (const auto& c : cases) {
    auto read = CallHistoryEntry::fromJson(Json{{"call_id", "c"}, {"started_at", c.text}}, kNow);
    ASSERT_TRUE(read.ok()) << c.text;
    EXPECT_EQ(read.value().startedAt.toMSecsSinceEpoch(), c.instant.toMSecsSinceEpoch()) << c.text;
  }
  // A missing time has a fallback, but one that is present and unreadable makes the whole item
  // fail, even when it looks like epoch seconds.
  for (const char* bad : {"yesterday", "2024-13-01T10:00:00Z", "1700000000"}) {
    EXPECT_FALSE(CallHistoryEntry::fromJson(Json{{"call_id", "c"}, {"started_at", bad}}, kNow).ok()) << bad;
  }
  EXPECT_FALSE(CallHistoryEntry::fromJson(Json{{"call_id", "c"}, {"started_at", 1700000000}}, kNow).ok());
  // A local time written back keeps no zone, a UTC one ends in Z.
  CallHistoryEntry local = plainCall();
  local.startedAt = QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::LocalTime);
  EXPECT_EQ(local.toJson()["started_at"], Json("2024-03-01T10:00:00.000"));
}

// The scan that orders a box without decoding it refuses exactly what the decoder refuses.
TEST(CallHistoryCodec, TheScanAgreesWithTheDecoder) {
  tamrix::testing::ZoneGuard zone;
  CallHistoryEntry synced = plainCall();
  synced.synced = true;
  synced.peerUserId = 42;
  synced.chatTitle = "Чат";
  std::vector<QByteArray> records = {kPlainCallBytes, CallHistoryCodec::encode(synced)};
  const QByteArray whole = CallHistoryCodec::encode(synced);
  // Every proper prefix, from the empty record up to one byte short of the whole.
  for (qsizetype cut = 0; cut < whole.size(); ++cut) records.push_back(whole.left(cut));
  // Starts behind the two leading bytes and puts four values in each place in turn. Some results
  // stay readable and others do not, and both kinds are wanted.
  for (qsizetype at = 2; at < whole.size(); ++at) {
    for (char byte : {char(0), char(4), char(0x2A), char(0x7F)}) {
      QByteArray changed = whole;
      changed[at] = byte;
      records.push_back(changed);
    }
  }
  for (const QByteArray& bytes : records) {
    const auto decoded = CallHistoryCodec::decode(bytes);
    const auto scanned = CallHistoryCodec::scan(bytes);
    // Asks for agreement, not for a particular verdict; the fields are compared only when both
    // accepted the record.
    ASSERT_EQ(decoded.has_value(), scanned.has_value()) << bytes.toHex(' ').toStdString();
    if (!decoded) continue;
    EXPECT_EQ(scanned->startedMs, decoded->startedAt.toMSecsSinceEpoch());
    EXPECT_EQ(scanned->synced, decoded->synced);
  }
}

}  // namespace call_history_entry_test
