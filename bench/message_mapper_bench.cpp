// Mapping pages of 50 message maps, against the floor of merely parsing the same bytes, and the
// cost of a parse-memo hit against mapping the page.
#include "features/chat/data/mappers/message_mapper.h"
#include "features/chat/data/repositories/parsed_messages_memo.h"

#include <benchmark/benchmark.h>

using namespace tamrix;

namespace {

// Builds 50 messages with a fixed mix of shapes. The salt moves the ids by 100 per page, so salt 1
// gives 100100 to 100149 and pages cannot overlap.
std::vector<Json> realisticPage(int salt) {
  std::vector<Json> page;
  for (int i = 0; i < 50; ++i) {
    // The minute is 10 + i, which runs from 10 to 59: always two digits and a valid time. A page
    // of more than 50 messages would break this.
    Json m = {{"id", 100000 + salt * 100 + i},
              {"chat_id", 42},
              {"sender_id", i % 3 == 0 ? 7 : 9},
              {"sender_name", i % 3 == 0 ? "Анна Петрова" : "Борис"},
              {"sender_slot_id", i % 3 == 0 ? "AB12CD" : "QW34ER"},
              {"text", "Сообщение номер " + std::to_string(i) +
                           ", немного текста для правдоподобия 🙂"},
              {"created_at", "2024-05-01T10:" + std::to_string(10 + i) + ":00.123Z"},
              {"is_read", i < 40},
              {"is_delivered", true},
              {"client_message_id", "cmsg-42-17145576000" + std::to_string(i) + "-x1y2"}};
    // Ten of the 50 messages (0, 5, ... 45) carry a file, and their text is emptied so they are
    // attachments alone.
    if (i % 5 == 0) {
      m["file"] = {{"id", "file-" + std::to_string(i)},
                   {"name", "photo_" + std::to_string(i) + ".jpg"},
                   {"mime", "image/jpeg"},
                   {"size", 123456},
                   {"width", 1280},
                   {"height", 960},
                   {"url", "/uploads/photo.jpg"},
                   {"preview_url", "/previews/photo.jpg"}};
      m["text"] = "";
    }
    // Eight messages (0, 7, ... 49) are replies to the id just before their own. Here the ids are
    // strings, while the message's own id is a number, so the mapper meets both forms.
    if (i % 7 == 0) {
      m["reply_to_message_id"] = std::to_string(100000 + i - 1);
      m["reply_to_message"] = {{"id", std::to_string(100000 + i - 1)}, {"text", "Предыдущее"}, {"sender_id", 9}};
    }
    // Thirteen messages (0, 4, ... 48) have one reaction. Only message 0 has a file, a reply and a
    // reaction together.
    if (i % 4 == 0) {
      m["reactions"] = Json::array({{{"message_id", std::to_string(100000 + i)},
                                     {"user_id", 9},
                                     {"emoji", "👍"},
                                     {"created_at", "2024-05-01T11:00:00Z"}}});
    }
    page.push_back(std::move(m));
  }
  return page;
}

QByteArray pageBytes(const std::vector<Json>& page) {
  Json arr = Json::array();
  for (const Json& m : page) arr.push_back(m);
  return dumpJson(arr);
}

// Id 7 matches the sender of every third message, so 17 of the 50 come from the current user and
// the other 33 from member 9.
const Json kUser = {{"id", 7}, {"slot_id", "AB12CD"}, {"display_name", "Анна Петрова"}};
const Json kMembers = Json::parse(R"([{"id":7,"name":"Анна Петрова"},{"id":9,"name":"Борис"}])");
const QString kBase = QStringLiteral("https://chat.example.org");

void BM_ParseBytesOnly(benchmark::State& state) {
  const QByteArray bytes = pageBytes(realisticPage(0));
  for (auto _ : state) benchmark::DoNotOptimize(parseJson(bytes));
  // Counting 50 items per iteration makes the reported rate messages per second, comparable across
  // all the benchmarks here.
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_ParseBytesOnly);

void BM_MapParsedPage(benchmark::State& state) {
  // Parsed form is prepared before the loop, so only the mapping is timed.
  const auto page = realisticPage(0);
  for (auto _ : state) {
    for (const Json& m : page) benchmark::DoNotOptimize(MessageMapper::fromMap(m, kBase, kUser, 7, kMembers));
  }
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_MapParsedPage);

void BM_ParseAndMapPage(benchmark::State& state) {
  const QByteArray bytes = pageBytes(realisticPage(0));
  for (auto _ : state) {
    // The result is held in a named local because the loop below iterates over a reference into
    // it. It is dereferenced unchecked, relying on the bytes coming straight from dumpJson.
    auto parsed = parseJson(bytes);
    for (const Json& m : *parsed) benchmark::DoNotOptimize(MessageMapper::fromMap(m, kBase, kUser, 7, kMembers));
  }
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_ParseAndMapPage);

// Carries the same base URL, user, user id and members that the direct fromMap calls pass, so the
// timings differ by the work done and not by the input.
MessageParseContext context() {
  MessageParseContext c;
  c.chatId = 42;
  c.currentUserId = 7;
  c.baseUrl = kBase;
  c.currentUser = kUser;
  c.members = kMembers;
  return c;
}

void BM_PageParseWithNormalisation(benchmark::State& state) {
  const auto page = realisticPage(0);
  const auto c = context();
  // The static call goes around any memo, so the whole page is parsed on every iteration.
  for (auto _ : state) benchmark::DoNotOptimize(ParsedMessagesMemo::parseUncached(page, c));
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_PageParseWithNormalisation);

void BM_MemoHit(benchmark::State& state) {
  const auto page = realisticPage(0);
  const auto c = context();
  ParsedMessagesMemo memo;
  // Fills the fresh memo before timing starts. The loop then repeats the call with the same page
  // and context, so the first, full parse stays out of the figure.
  memo.parse(page, c);
  for (auto _ : state) benchmark::DoNotOptimize(memo.parse(page, c));
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_MemoHit);

}  // namespace
