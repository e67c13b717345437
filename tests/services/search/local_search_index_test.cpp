// Tokens, matching and ranking of the local index, over a real box store.
#include "services/search/local_search_index.h"

#include "core/clock.h"
#include "platform/box_store.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::IndexedDocument;
using tamrix::IndexType;
using tamrix::LocalSearchIndex;

namespace {

// 24 × 60 × 60 × 1000 ms.
constexpr int64_t kDayMs = 86'400'000;

// Builds a message document; without a time it stands for a message whose age is unknown. The
// index files it under type and id, so id 1 is looked up as message:1.
IndexedDocument message(const QString& id, const QString& text, int64_t chatId, std::optional<int64_t> time) {
  IndexedDocument document;
  document.id = id;
  document.type = IndexType::message;
  document.text = text;
  document.chatId = chatId;
  document.timestampMs = time;
  return document;
}

class Index : public ::testing::Test {
protected:
  void SetUp() override {
    store = tamrix::platform::BoxStore::open(dir.path());
    ASSERT_TRUE(store);
    // The name identifies one index within the store. Tests open a second index under the same
    // name to see what reached the disk.
    index = std::make_unique<LocalSearchIndex>(store.get(), "search_index_v1_AAAAA1", clock);
  }
  int64_t now() const { return clock.nowUtc().toMSecsSinceEpoch(); }

  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  std::unique_ptr<tamrix::platform::BoxStore> store;
  // Declared after the store so that it is destroyed first, as it works through a plain pointer to
  // it.
  std::unique_ptr<LocalSearchIndex> index;
};

// Single Latin letters and digits are dropped while a single Cyrillic letter stays, since that can
// be a word. Repeats are merged after lower-casing, in order of first appearance, so the three
// words "мир МИР мир42" give two tokens.
TEST(LocalSearchIndexText, TokensAreLowerCasedLettersAndDigitsOfMeaningfulLength) {
  struct Case {
    QString text;
    QStringList tokens;
  };
  const Case cases[] = {
      {"a b 7 я ok", {"я", "ok"}},
      {"Hello, WORLD!!", {"hello", "world"}},
      {"", {}},
      {"...  ,,", {}},
      {"мир МИР мир42", {"мир", "мир42"}},
      {"日本語テキスト🙂x", {"日本語テキスト"}},  // the emoji separates, and a lone "x" is dropped
      {"𐐀𐐁 c", {"𐐨𐐩"}},                                    // supplementary letters, lower-cased
  };
  for (const Case& c : cases) EXPECT_EQ(LocalSearchIndex::tokenize(c.text), c.tokens) << c.text.toStdString();
}

// One insertion, removal or substitution is allowed, and swapped letters count as two edits. A
// query that begins the candidate matches whatever the gap: abcd fits abcdef, but abcf, two
// letters shorter and no prefix, does not.
TEST(LocalSearchIndexText, FuzzyMatchesAllowOneEditOverCodePoints) {
  struct Case {
    const char* query;
    const char* candidate;
    bool match;
  };
  const Case cases[] = {
      {"helo", "hello", true},   {"hallo", "hello", true},  {"hello", "helo", true}, {"hxllx", "hello", false},
      {"привт", "привет", true}, {"hel", "he", true},       {"hell", "hel", true},   {"ab", "ba", false},
      {"abcd", "abcdef", true},  {"abcf", "abcdef", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalSearchIndex::isFuzzyTokenMatch(QString::fromUtf8(c.query), QString::fromUtf8(c.candidate)), c.match)
        << c.query << " / " << c.candidate;
  }
}

// Each matched query word adds 1, and an age of one day adds 0.5, so one word scores 1.5 and two
// score 2.5. A word with a typo counts in full, but only beside another that occurs literally.
TEST_F(Index, PrefixTypoAndLiteralRulesDecideTheHits) {
  index->upsert(message("1", "hello world", 1, now() - kDayMs));
  // The same text in another chat must add no second score to the searches in chat 1.
  index->upsert(message("2", "hello world", 2, now() - kDayMs));
  struct Case {
    const char* query;
    std::vector<double> scores;  // hits in chat 1
  };
  const Case cases[] = {
      {"hel", {1.5}},        {"helo", {}},  // a typo expansion alone is not a literal occurrence
      {"helo world", {2.5}}, {"HELLO, World", {2.5}},
      {"a b , 7", {}},       {"wor hel", {2.5}},
      {"xyz", {}},
  };
  for (const Case& c : cases) {
    std::vector<double> scores;
    // Comparing the whole list checks the number of hits as well as their scores; 1.5 and 2.5 are
    // exact in binary, so plain equality works.
    for (const auto& hit : index->search(QString::fromUtf8(c.query), 1)) scores.push_back(hit.score);
    EXPECT_EQ(scores, c.scores) << c.query;
  }
  IndexedDocument file = message("msg_file:1", "hello.pdf", 1, now());
  file.type = IndexType::file;
  index->upsert(file);
  // The file shares the chat and the word, yet the message remains the single hit.
  EXPECT_EQ(index->search("hello", 1).size(), 1u);
}

// The age part of the score fits 1 / (1 + days): 1 for now, 0.5 after one day, 0.25 after three. A
// time in the future counts as age zero, which gives 2.0 and not more.
TEST_F(Index, NewerMessagesRankFirstAndTheFutureCountsAsNow) {
  index->upsert(message("old", "отчёт готов", 1, now() - 3 * kDayMs));
  index->upsert(message("new", "отчёт готов", 1, now() - kDayMs));
  index->upsert(message("future", "отчёт", 1, now() + kDayMs));
  const auto hits = index->search("отчёт", 1);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].document.id, "future");
  EXPECT_DOUBLE_EQ(hits[0].score, 2.0);
  EXPECT_EQ(hits[1].document.id, "new");
  EXPECT_DOUBLE_EQ(hits[2].score, 1.25);
}

TEST_F(Index, AReplacedDocumentDropsTheTokensOnlyItsOldTextHad) {
  index->upsert(message("1", "alpha beta", 1, 1));
  index->upsert(message("2", "beta", 1, 2));
  // The same type and id replace the earlier text. The token alpha had no other user and goes,
  // while beta is still held by both documents.
  index->upsert(message("1", "gamma beta", 1, 3));
  EXPECT_EQ(index->sortedTokens(), (std::vector<QString>{"beta", "gamma"}));
  EXPECT_EQ(index->documentCount(), 2);
  EXPECT_TRUE(index->search("alpha", 1).empty());
  index->remove("2", IndexType::message);
  index->remove("1", IndexType::message);
  EXPECT_TRUE(index->sortedTokens().empty());
  // With its last document removed, the index also no longer counts as present on disk.
  EXPECT_FALSE(LocalSearchIndex::existsOnDisk(*store, "search_index_v1_AAAAA1"));
}

TEST_F(Index, TheCapDropsTheChatsOldestMessageFromDisk) {
  index->upsert(message("untimed", "word", 7, std::nullopt));
  // The loop starts at 1, so with the untimed message the chat holds exactly kPerChatCap messages,
  // and nothing has to go yet.
  for (int i = 1; i < LocalSearchIndex::kPerChatCap; ++i) index->upsert(message(QString::number(i), "word", 7, i));
  index->upsert(message("other-chat", "word", 8, 0));
  EXPECT_TRUE(index->document("message:untimed"));
  // One over the cap: a message without a time ranks as the oldest and is dropped before the one
  // with time 1.
  index->upsert(message("newest", "word", 7, 100'000));
  EXPECT_FALSE(index->document("message:untimed"));
  // A second index over the same store has no memory of the first, so this shows that the removal
  // reached the disk.
  EXPECT_FALSE(LocalSearchIndex(store.get(), "search_index_v1_AAAAA1", clock).document("message:untimed"));
  EXPECT_EQ(index->documentCount(), LocalSearchIndex::kPerChatCap + 1);
  EXPECT_EQ(index->search("word", 7).size(), 200u);
  // Its time of 0 is older than the timed messages of chat 7, but the cap counts each chat by
  // itself.
  EXPECT_TRUE(index->document("message:other-chat"));
}

// A restart finds what was indexed before it from disk: nothing is loaded per document, and the
// store's boxes stay closed.
TEST_F(Index, AReopenedIndexAnswersFromDiskWithoutLoadingIt) {
  IndexedDocument call;
  call.id = "c1";
  call.type = IndexType::call;
  call.text = "Боб исходящий";
  call.chatId = 3;
  // Values in extra are indexed along with the text, which is where the token missed comes from in
  // the last check.
  call.extra = std::map<QString, QString>{{"result", "missed"}};
  index->upsert(message("1", "hello world", 3, 5));
  index->upsert(call);
  EXPECT_EQ(index->document("message:1")->toMap().dump(),
            R"({"id":"1","type":"message","text":"hello world","chatId":3,"timestampMs":5})");

  // The index goes before the store it points to; opening the folder again then acts as a restart.
  index.reset();
  store.reset();
  store = tamrix::platform::BoxStore::open(dir.path());
  LocalSearchIndex reopened(store.get(), "search_index_v1_AAAAA1", clock);
  const auto hits = reopened.search("wor", 3);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].document, message("1", "hello world", 3, 5));
  EXPECT_TRUE(reopened.isPersistent());
  // Searching must not open a box, so the list is checked right after the first search.
  EXPECT_TRUE(store->boxNames().isEmpty());
  EXPECT_EQ(reopened.documentCount(), 2);
  EXPECT_EQ(*reopened.document("call:c1"), call);
  EXPECT_EQ(reopened.sortedTokens(), (std::vector<QString>{"hello", "missed", "world", "боб", "исходящий"}));
}

// An index kept in the older form, one box entry per document, moves into the index file step by
// step: every readable record once, then the box is gone.
TEST_F(Index, AnIndexOfTheOlderFormMovesOutOfItsBoxOnce) {
  // The second record keeps its chat id as a string and must still be found in chat 4. The third
  // is a list and not a record, so it is not carried over, and it must not keep the box alive.
  store->openBox("search_index_v1_AAAAA1")
      ->putAll({{"message:1", message("1", "старый текст", 4, 5).toMap()},
                {"message:2", tamrix::Json::parse(R"({"id":"2","type":"message","text":"ещё текст","chatId":"4"})")},
                {"~junk", tamrix::Json::parse(R"([1, 2])")}});
  store->closeAll();
  // A step at a time; what moved is found at once, what did not stays in the box.
  EXPECT_TRUE(index->moveOlderRecords(1));
  EXPECT_EQ(index->search("текст", 4).size(), 1u);
  EXPECT_TRUE(store->boxExists("search_index_v1_AAAAA1"));
  // The loop ends when a step returns false, and by then the box must have been deleted.
  while (index->moveOlderRecords(1)) {
  }
  EXPECT_EQ(index->search("текст", 4).size(), 2u);
  EXPECT_FALSE(store->boxExists("search_index_v1_AAAAA1"));
  EXPECT_EQ(index->documentCount(), 2);
  EXPECT_TRUE(LocalSearchIndex::existsOnDisk(*store, "search_index_v1_AAAAA1"));

  // Another account's index in the same file is left alone by the deletion of this one.
  LocalSearchIndex other(store.get(), "search_index_v1_BBBBB2", clock);
  other.upsert(message("9", "текст", 4, 5));
  // The open index is let go before its data is deleted from under it.
  index.reset();
  EXPECT_TRUE(LocalSearchIndex::deleteFromDisk(*store, "search_index_v1_AAAAA1"));
  EXPECT_FALSE(LocalSearchIndex::existsOnDisk(*store, "search_index_v1_AAAAA1"));
  EXPECT_EQ(LocalSearchIndex(store.get(), "search_index_v1_AAAAA1", clock).search("текст", 4).size(), 0u);
  EXPECT_EQ(other.search("текст", 4).size(), 1u);
  EXPECT_EQ(other.sortedTokens(), (std::vector<QString>{"текст"}));
}

// An index that cannot use its file still answers searches, but its documents live in memory for
// as long as the object does.
TEST_F(Index, AFileThatFailsToOpenLeavesAWorkingIndexInMemory) {
  ASSERT_TRUE(QDir().mkpath(LocalSearchIndex::databasePath(*store)));  // a folder where the file would be
  tamrix::testing::LogCapture logs;
  index->hydrate();
  // Hydrated means that the attempt is over, not that it worked; isPersistent tells the two
  // outcomes apart.
  EXPECT_TRUE(index->isHydrated());
  EXPECT_FALSE(index->isPersistent());
  EXPECT_EQ(logs.warningsWith("LocalSearchIndex hydrate failed: ").size(), 1);
  index->upsert(message("1", "still searchable", 1, 1));
  // The query matches as the beginning of searchable, so prefix search works without the file too.
  EXPECT_EQ(index->search("search", 1).size(), 1u);
}

}  // namespace
