// The local search index over 100,000 message documents in 20 chats (5,000 each, the per-chat
// cap): opening it (which reads no document: the heap it takes stays flat however many there
// are), and in-chat search by prefix, exact word and typo, each against a linear scan with the
// same rules (the floor the index must beat, by ten times or more) and, for the prefix query,
// against a bare FTS5 prefix query over the same texts (the reference to be on par with). Search
// benchmarks report p50 and p95 per query in microseconds. The corpus is written in the older
// one-entry-per-document box form and moved in the search service's steps first (the whole move
// and its longest step are reported).
#include "core/clock.h"
#include "platform/box_store.h"
#include "platform/sqlite_db.h"
#include "services/search/local_search_index.h"
#include "services/search/search_service.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <random>

using namespace tamrix;

namespace {

constexpr int kDocuments = 100'000;
constexpr int kChats = 20;
const QString kBox = QStringLiteral("search_index_v1_BENCH1");

const std::vector<QString>& vocabulary() {
  static const std::vector<QString> words = [] {
    const QStringList syllables = {"ка", "ло", "ми", "ре", "ту", "ва", "ни", "со", "да", "пе",
                                   "ra", "to", "mi", "ne", "lo", "sa", "ki", "ve", "du", "po"};
    std::vector<QString> out;
    std::mt19937 random(7);
    for (int i = 0; i < 6000; ++i) {
      QString word;
      const int parts = 2 + static_cast<int>(random() % 3);
      for (int p = 0; p < parts; ++p) word += syllables[static_cast<int>(random() % syllables.size())];
      out.push_back(word);
    }
    return out;
  }();
  return words;
}

QString textOf(int i) {
  std::mt19937 random(static_cast<unsigned>(i));
  QStringList words;
  const int n = 4 + static_cast<int>(random() % 10);
  for (int w = 0; w < n; ++w) words.push_back(vocabulary()[random() % vocabulary().size()]);
  return words.join(QLatin1Char(' '));
}

IndexedDocument documentOf(int i) {
  IndexedDocument document;
  document.id = QString::number(i);
  document.text = textOf(i);
  document.chatId = i % kChats;
  document.senderId = QStringLiteral("u%1").arg(i % 7);
  document.timestampMs = 1'700'000'000'000LL + i * 1000LL;
  return document;
}

struct Corpus {
  QTemporaryDir dir;
  ManualClock clock{QDateTime::fromMSecsSinceEpoch(1'700'000'000'000LL + kDocuments * 1000LL, Qt::UTC)};
  std::unique_ptr<platform::BoxStore> store;
  std::unique_ptr<LocalSearchIndex> index;
  std::unique_ptr<platform::SqliteDb> fts;
  double moveMs = 0;
  double moveStepMaxMs = 0;

  Corpus() {
    {
      auto writer = platform::BoxStore::open(dir.path());
      std::vector<std::pair<QString, Json>> rows;
      for (int i = 0; i < kDocuments; ++i) {
        const IndexedDocument document = documentOf(i);
        rows.emplace_back(document.key(), document.toMap());
      }
      writer->openBox(kBox)->putAll(rows);
    }
    store = platform::BoxStore::open(dir.path());
    index = std::make_unique<LocalSearchIndex>(store.get(), kBox, clock);
    index->hydrate();
    // The move of the older form, in the service's steps: the whole and the longest step.
    QElapsedTimer moving;
    moving.start();
    for (bool more = true; more;) {
      QElapsedTimer step;
      step.start();
      more = index->moveOlderRecords(SearchService::kOlderRecordsPerStep);
      moveStepMaxMs = std::max(moveStepMaxMs, static_cast<double>(step.elapsed()));
    }
    moveMs = static_cast<double>(moving.elapsed());
    fts = platform::SqliteDb::open(dir.path() + QStringLiteral("/fts.sqlite"));
    fts->exec("CREATE VIRTUAL TABLE docs USING fts5(text, chat_id UNINDEXED, tokenize='unicode61')");
    fts->exec("BEGIN");
    for (int i = 0; i < kDocuments; ++i) {
      fts->prepare("INSERT INTO docs(rowid, text, chat_id) VALUES (?1, ?2, ?3)")
          .bind(1, int64_t{i})
          .bind(2, textOf(i))
          .bind(3, int64_t{i % kChats})
          .step();
    }
    fts->exec("COMMIT");
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

// The same rules without the index: the expansion by a pass over every distinct token, then a
// pass over the chat's documents.
size_t linearSearch(const std::vector<IndexedDocument>& docs, const std::vector<QString>& allTokens,
                    const QString& query, int64_t chatId) {
  size_t hits = 0;
  for (const QString& token : LocalSearchIndex::tokenize(query)) {
    QSet<QString> expansion;
    for (const QString& t : allTokens) {
      if (t.startsWith(token)) expansion.insert(t);
    }
    if (expansion.isEmpty() && token.size() > 3) {
      for (const QString& t : allTokens) {
        if (t.startsWith(token.left(1)) && std::abs(t.size() - token.size()) <= 1 &&
            LocalSearchIndex::isFuzzyTokenMatch(token, t) && expansion.size() < LocalSearchIndex::kTypoCandidates)
          expansion.insert(t);
      }
    }
    for (const IndexedDocument& d : docs) {
      if (d.chatId != chatId) continue;
      bool counted = false;
      for (const QString& t : LocalSearchIndex::tokenize(d.searchableText())) counted |= expansion.contains(t);
      if (counted && !LocalSearchIndex::findRanges(d.searchableText(), query).empty()) ++hits;
    }
  }
  return hits;
}

std::vector<QString> queriesOf(int kind) {
  std::vector<QString> out;
  for (int i = 0; i < 40; ++i) {
    const QString word = vocabulary()[static_cast<size_t>(i * 131) % vocabulary().size()];
    if (kind == 0) out.push_back(word.left(3));
    if (kind == 1) out.push_back(word);
    if (kind == 2) out.push_back(word.size() > 4 ? word.left(2) + word.mid(3) : word + QStringLiteral("х"));
  }
  return out;
}

void report(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p95_us"] = micros[micros.size() * 95 / 100];
}

void BM_Hydrate(benchmark::State& state) {
  Corpus& c = corpus();
  for (auto _ : state) {
    auto store = platform::BoxStore::open(c.dir.path());
    LocalSearchIndex index(store.get(), kBox, c.clock);
    index.hydrate();
    benchmark::DoNotOptimize(index.documentCount());
  }
  // Heap in use by a loaded store and index, and by the index alone once the store is gone.
  const size_t before = mallinfo2().uordblks;
  auto store = platform::BoxStore::open(c.dir.path());
  auto index = std::make_unique<LocalSearchIndex>(store.get(), kBox, c.clock);
  index->hydrate();
  state.counters["heap_with_box_mb"] = static_cast<double>(mallinfo2().uordblks - before) / 1048576.0;
  store->closeAll();
  state.counters["heap_index_mb"] = static_cast<double>(mallinfo2().uordblks - before) / 1048576.0;
  state.counters["older_form_move_ms"] = c.moveMs;
  state.counters["older_form_step_max_ms"] = c.moveStepMaxMs;
}
BENCHMARK(BM_Hydrate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IndexSearch(benchmark::State& state) {
  Corpus& c = corpus();
  const auto queries = queriesOf(static_cast<int>(state.range(0)));
  std::vector<double> micros;
  size_t i = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    benchmark::DoNotOptimize(c.index->search(queries[i % queries.size()], static_cast<int64_t>(i % kChats)));
    micros.push_back(timer.nsecsElapsed() / 1000.0);
    ++i;
  }
  report(state, micros);
}
BENCHMARK(BM_IndexSearch)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"prefix0_exact1_typo2"})->Unit(benchmark::kMicrosecond);

void BM_LinearScan(benchmark::State& state) {
  Corpus& c = corpus();
  static std::vector<IndexedDocument> docs = [] {
    std::vector<IndexedDocument> out;
    for (int d = 0; d < kDocuments; ++d) out.push_back(documentOf(d));
    return out;
  }();
  static const std::vector<QString> tokens = c.index->sortedTokens();
  const auto queries = queriesOf(static_cast<int>(state.range(0)));
  std::vector<double> micros;
  size_t i = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    benchmark::DoNotOptimize(linearSearch(docs, tokens, queries[i % queries.size()], static_cast<int64_t>(i % kChats)));
    micros.push_back(timer.nsecsElapsed() / 1000.0);
    ++i;
  }
  report(state, micros);
}
BENCHMARK(BM_LinearScan)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgNames({"prefix0_exact1_typo2"})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);

void BM_Fts5Prefix(benchmark::State& state) {
  Corpus& c = corpus();
  const auto queries = queriesOf(0);
  std::vector<double> micros;
  size_t i = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    auto statement = c.fts->prepare("SELECT rowid FROM docs WHERE docs MATCH ?1 AND chat_id = ?2 LIMIT 200");
    statement.bind(1, QStringLiteral("\"") + queries[i % queries.size()] + QStringLiteral("\"*"))
        .bind(2, static_cast<int64_t>(i % kChats));
    int rows = 0;
    while (statement.step()) ++rows;
    benchmark::DoNotOptimize(rows);
    micros.push_back(timer.nsecsElapsed() / 1000.0);
    ++i;
  }
  report(state, micros);
}
BENCHMARK(BM_Fts5Prefix)->Unit(benchmark::kMicrosecond);

}  // namespace
