// The contact book the chat list waits for at a start, 2,000 contacts as the book stores them
// (each with a server key, an avatar and the times it writes), read back into contacts and their
// order by name on the worker that reads it (`ContactBookReader::read`), against the floor of
// parsing the same text into a JSON tree alone, which any reading through a tree pays before it
// reads a contact. The general reading (the tree, then each contact) is measured beside them; the
// last benchmark prints the reading's ratio to the floor.
#include "core/json.h"
#include "services/contacts/contact_book_reader.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

using namespace tamrix;

namespace {

constexpr int kContacts = 2000;

const std::string& bookText() {
  static const std::string text = [] {
    Json list = Json::array();
    for (int i = 0; i < kContacts; ++i) {
      char slot[8];
      std::snprintf(slot, sizeof slot, "C%05d", i);
      Contact c;
      c.id = QString::fromLatin1(slot);
      c.userId = 1000 + i;
      c.displayName = QStringLiteral("Контакт %1").arg((i * 7919) % kContacts);
      c.serverPublicKey = QStringLiteral("-----BEGIN PUBLIC KEY-----\n") + QString(360, QLatin1Char('A' + i % 26)) +
                          QStringLiteral("\n-----END PUBLIC KEY-----");
      c.addedAt = QDateTime(QDate(2026, 1 + i % 12, 1 + i % 28), QTime(i % 24, i % 60, 0, i % 1000), Qt::LocalTime);
      if (i % 3 == 0) c.avatarUrl = QStringLiteral("https://cdn.example/avatars/%1.png").arg(i);
      c.isOnline = i % 50 == 0;
      list.push_back(c.toJson());
    }
    return dumpJsonUtf8(list);
  }();
  return text;
}

const QDateTime kNow = QDateTime::currentDateTime();

double secondsOf(void (*run)(), int rounds) {
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / rounds;
}

void readBook() {
  ContactBookReader::Book book = ContactBookReader::read(bookText(), kNow);
  benchmark::DoNotOptimize(book);
}

void parseTree() {
  std::optional<Json> tree = parseJson(bookText());
  benchmark::DoNotOptimize(tree);
}

void BM_ReadTheStoredBook(benchmark::State& state) {
  for (auto _ : state) readBook();
}
BENCHMARK(BM_ReadTheStoredBook)->Unit(benchmark::kMillisecond);

void BM_ReadItThroughATree(benchmark::State& state) {
  for (auto _ : state) {
    ContactBookReader::Book book = ContactBookReader::readWithTree(bookText(), kNow);
    benchmark::DoNotOptimize(book);
  }
}
BENCHMARK(BM_ReadItThroughATree)->Unit(benchmark::kMillisecond);

void BM_TreeParseFloor(benchmark::State& state) {
  for (auto _ : state) parseTree();
}
BENCHMARK(BM_TreeParseFloor)->Unit(benchmark::kMillisecond);

void BM_ReadingAgainstTheFloor(benchmark::State& state) {
  for (auto _ : state) {
    const double reading = secondsOf(&readBook, 20);
    const double floor = secondsOf(&parseTree, 20);
    state.counters["ratio_to_floor"] = reading / floor;
  }
}
BENCHMARK(BM_ReadingAgainstTheFloor)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
