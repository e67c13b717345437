// The text and table previews: the rules on lines, separators and cells, and the loading of the
// first bytes from loopback pages of the fake service and from local files.
#include "services/media/text_file_preview.h"

#include "core/clock.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/pending_task.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace text_file_preview_test {

using namespace tamrix;
using namespace tamrix::testing;
using namespace std::chrono_literals;
using Table = TextFilePreview::Table;

namespace {

// Blank lines are dropped and do not use up the limit, while kept lines retain their indent and
// trailing spaces. The "…" line appears only when lines are left over: ten lines with a limit of 6
// give six and the mark, but six lines with a final newline give just six.
TEST(TextFilePreviewRules, Normalize) {
  const struct {
    const char* text;
    int maxLines;
    const char* expected;
  } cases[] = {
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10", 6, "1\n2\n3\n4\n5\n6\n…"},
      {"1\n2\n3\n4\n5\n6", 6, "1\n2\n3\n4\n5\n6"},
      {"1\n2\n3\n4\n5\n6\n", 6, "1\n2\n3\n4\n5\n6"},
      {"a\n\n   \n\t\nb", 6, "a\nb"},
      {"a\r\nb\rc\n", 6, "a\nb\nc"},
      {"  indented\n\tkept  ", 6, "  indented\n\tkept  "},
      {"", 6, ""},
      {" \n \n", 6, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextFilePreview::normalize(QString::fromUtf8(c.text), c.maxLines), QString::fromUtf8(c.expected))
        << c.text;
  }
}

// The most frequent candidate in the first line wins: "a;b;c,d" has two semicolons against one
// comma. A tie, as in "a,b;c", and a line with no candidate both fall back to the comma. Only
// empty text has no separator at all.
TEST(TextFilePreviewRules, SeparatorOfTheFirstLine) {
  const struct {
    const char* text;
    std::optional<QChar> expected;
  } cases[] = {
      {"a;b;c,d", QChar(u';')},
      {"a,b;c", QChar(u',')},
      {"\na;b;c\nd;e;f", QChar(u',')},  // a blank first line decides
      {"a\tb\tc;d", QChar(u'\t')},
      {"abc", QChar(u',')},
      {"\"a;b;c\",d", QChar(u';')},  // quotes are not considered
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TextFilePreview::detectSeparator(QString::fromUtf8(c.text)), c.expected) << c.text;
}

// A quote may open in the middle of a cell, and separators inside quotes are plain text, so
// a"b,c"d becomes ab,cd. A doubled quote inside quotes yields one quote, and an unclosed one runs
// to the end of the line. A trailing separator adds an empty last cell, and an empty line is one
// empty cell.
TEST(TextFilePreviewRules, CellsOfOneLine) {
  const struct {
    const char* line;
    char separator;
    QStringList expected;
  } cases[] = {
      {R"("x""y")", ',', {R"(x"y)"}},
      {"a,,b,", ',', {"a", "", "b", ""}},
      {R"("a,b",c)", ',', {"a,b", "c"}},
      {R"(a"b,c"d,e)", ',', {"ab,cd", "e"}},
      {R"("open, to the end)", ',', {"open, to the end"}},
      {"  a ; b ", ';', {"a", "b"}},
      {"", ',', {""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextFilePreview::parseCsvLine(QString::fromUtf8(c.line), QChar::fromLatin1(c.separator)), c.expected)
        << c.line;
  }
}

// The header sets the width, capped at six columns; shorter rows are padded with empty cells and
// longer ones cut. At most eight rows remain, header included, so ten lines lose their last two.
// Text of blank lines parses to an empty table, while empty text gives no table.
TEST(TextFilePreviewRules, TablesAsDrawn) {
  const struct {
    const char* text;
    std::optional<Table> shaped;
  } cases[] = {
      {"h1,h2,h3\nshort\na,b,c,d,e", Table{{"h1", "h2", "h3"}, {"short", "", ""}, {"a", "b", "c"}}},
      {"1,2,3,4,5,6,7,8,9\nx", Table{{"1", "2", "3", "4", "5", "6"}, {"x", "", "", "", "", ""}}},
      {"only,a,header", Table{{"only", "a", "header"}}},
      {"h\n1\n2\n3\n4\n5\n6\n7\n8\n9", Table{{"h"}, {"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}, {"7"}}},
      {"\n\n", Table{}},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto rows = TextFilePreview::parseCsv(QString::fromUtf8(c.text));
    // Stopping on a mismatch here guarantees that shaped holds a value whenever rows does, so the
    // dereference below is valid.
    ASSERT_EQ(rows.has_value(), c.shaped.has_value()) << c.text;
    if (rows) {
      EXPECT_EQ(TextFilePreview::shapeTable(*rows), *c.shaped) << c.text;
    }
  }
}

class TextFilePreviewLoading : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    services.clock = &clock;
    // The lambda reads ownPort at each call, not when it is created. It can therefore be set
    // before the port is known, and a test can later change ownPort to make the same service count
    // as a foreign host.
    services.isOwnUrl = [this](const QUrl& url) { return url.port() == ownPort; };
    ownPort = service.port();
  }

  QString url(const char* path) const { return service.baseUrl() + QString::fromUtf8(path); }
  std::optional<QString> text(const QString& source, int lines = 6, int bytes = 2048,
                              TextFilePreview::Headers headers = {}) {
    return runTask(TextFilePreview::loadText(source, headers, lines, bytes, services));
  }
  // No byte limit is passed, so the loader applies its own; the Range header checked for "/csv"
  // shows it to be 4096 bytes.
  std::optional<Table> table(const QString& source, TextFilePreview::Headers headers = {}) {
    return runTask(TextFilePreview::loadTable(source, headers, services));
  }

  FakeService service;
  ManualClock clock;
  int ownPort = 0;
  TextFilePreview::Services services;
};

TEST_F(TextFilePreviewLoading, ErrorPagesAreNoPreviewAndAreAskedAgain) {
  int answers = 0;
  service.on("GET", "/f", [&answers](const RecordedRequest&) {
    // The 404 body is itself a well-formed table, so only a check of the status can keep it from
    // being shown.
    return ++answers == 1 ? FakeResponse::text("a,b\nnot,found", 404) : FakeResponse::text("a,b\n1,2");
  });
  service.on("GET", "/t", [](const RecordedRequest&) { return FakeResponse::text("Not Found", 404); });
  EXPECT_EQ(text(url("/t")), std::nullopt);
  EXPECT_EQ(table(url("/f")), std::nullopt);
  EXPECT_EQ(table(url("/f")), (Table{{"a", "b"}, {"1", "2"}}));
  EXPECT_EQ(service.countOf("GET", "/f"), 2);
  EXPECT_EQ(table(url("/f")), (Table{{"a", "b"}, {"1", "2"}}));
  // The count has not moved since the last check: the good answer was remembered, whereas the
  // failed one before it was not.
  EXPECT_EQ(service.countOf("GET", "/f"), 2);
}

TEST_F(TextFilePreviewLoading, RangesHeadersAndAnIgnoredRange) {
  // The server ignores the range and sends 10,000 bytes; only the bytes asked for are used.
  QByteArray body;
  // The body has to be longer than the larger of the two ranges, 8192 bytes, so that both requests
  // get more than they asked for.
  for (int i = 0; body.size() < 10'000; ++i) body += "line " + QByteArray::number(i) + "\n";
  service.on("GET", "/big", [body](const RecordedRequest&) { return FakeResponse::text(body); });
  service.on("GET", "/csv", [](const RecordedRequest&) { return FakeResponse::text("a;b\n1;2"); });
  const TextFilePreview::Headers auth{{QStringLiteral("Authorization"), QStringLiteral("Bearer tok")}};

  const auto six = text(url("/big"), 6, 2048, auth);
  ASSERT_TRUE(six);
  EXPECT_EQ(*six, QStringLiteral("line 0\nline 1\nline 2\nline 3\nline 4\nline 5\n…"));
  // Twenty lines of the same source are not the six remembered ones.
  const auto twenty = text(url("/big"), 20, 8192, auth);
  ASSERT_TRUE(twenty);
  // Twenty lines plus the "…" line.
  EXPECT_EQ(TextFilePreview::splitLines(*twenty).size(), 21);
  EXPECT_EQ(text(url("/big"), 6, 2048, auth), six);
  const auto sent = service.requestsTo(QStringLiteral("/big"));
  // Three loads made two requests. The repeat with six lines was answered from memory, even though
  // the twenty-line load came in between.
  ASSERT_EQ(sent.size(), 2u);
  // The end of an HTTP byte range is inclusive, so 2048 bytes are 0 to 2047.
  EXPECT_EQ(sent[0].header("Range"), QByteArray("bytes=0-2047"));
  EXPECT_EQ(sent[1].header("Range"), QByteArray("bytes=0-8191"));
  EXPECT_EQ(sent[0].header("Authorization"), QByteArray("Bearer tok"));

  // Another host never gets the token.
  ownPort = -1;
  // The token is passed in as before, but ownPort no longer equals the service's port, so isOwnUrl
  // returns false and the header must be left out.
  EXPECT_EQ(table(url("/csv"), auth), (Table{{"a", "b"}, {"1", "2"}}));
  const auto csv = service.requestsTo(QStringLiteral("/csv"));
  ASSERT_EQ(csv.size(), 1u);
  EXPECT_EQ(csv[0].header("Range"), QByteArray("bytes=0-4095"));
  EXPECT_FALSE(csv[0].hasHeader("Authorization"));
}

TEST_F(TextFilePreviewLoading, GivesUpAfterSixSecondsOfTheTestClock) {
  service.on("GET", "/slow", [](const RecordedRequest&) {
    FakeResponse r = FakeResponse::text({});
    // The callback writes nothing to the socket, so the load can end only by its time limit.
    r.stream = [](QTcpSocket*) {};
    return r;
  });
  // The task is only started here, since its result depends on the clock being moved below.
  // Waiting for the request first makes sure the load is under way before the six seconds pass.
  auto task = startTask(TextFilePreview::loadText(url("/slow"), {}, 6, 2048, services));
  ASSERT_TRUE(waitUntil([&] { return service.countOf("GET", "/slow") == 1; }));
  ASSERT_TRUE(advanceWhenArmed(clock, 6s));
  ASSERT_TRUE(waitUntil([&] { return task->done; }));
  EXPECT_EQ(*task->value, std::nullopt);
}

TEST_F(TextFilePreviewLoading, LocalFilesAndACharacterCutAtTheLimit) {
  TempDir dir;
  const QString path = dir.path() + QStringLiteral("/t.csv");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // A table load takes bytes 0 to 4095, which hold two of the three bytes of "€". The cell must
  // therefore end in a single replacement character, with nothing of "tail" after it.
  file.write(QByteArray(4094, 'x') + QString(QChar(0x20AC)).toUtf8() + "tail");  // "€" over bytes 4094..4096
  file.close();
  const auto rows = table(path);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1);
  const QString cell = rows->front().front();
  EXPECT_EQ(cell.left(4094), QString(4094, u'x'));
  EXPECT_EQ(cell.mid(4094), QString(QChar(QChar::ReplacementCharacter)));

  const QByteArray euro = QString(QChar(0x20AC)).toUtf8();
  const QByteArray emoji = QString::fromUtf8("😀").toUtf8();
  // However many bytes of a cut character are left, they become one replacement character: one or
  // two of three for "€", three of four for the emoji. A bad byte in the middle is replaced too,
  // and the text after it survives. That literal is split because "\xFFb" would be read as one
  // longer hex escape.
  const struct {
    QByteArray bytes;
    QString expected;
  } heads[] = {
      {"ab" + euro.left(1), QStringLiteral("ab\uFFFD")},       {"ab" + euro.left(2), QStringLiteral("ab\uFFFD")},
      {"ab" + euro, QStringLiteral("ab") + QChar(0x20AC)},     {emoji.left(3), QStringLiteral("\uFFFD")},
      {"a\xFF" + QByteArray("b"), QStringLiteral("a\uFFFDb")},
  };
  for (const auto& h : heads)
    EXPECT_EQ(TextFilePreview::decodeHead(h.bytes), h.expected) << h.bytes.toHex().toStdString();

  const QString empty = dir.path() + QStringLiteral("/e.csv");
  // Opening for writing creates the file, and the temporary closes it at the end of the statement,
  // leaving it with no bytes.
  QFile(empty).open(QIODevice::WriteOnly);
  EXPECT_EQ(table(empty), std::nullopt);
  EXPECT_EQ(text(dir.path() + QStringLiteral("/missing.txt")), std::nullopt);
}

}  // namespace

}  // namespace text_file_preview_test
