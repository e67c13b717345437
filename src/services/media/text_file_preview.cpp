/*
 * Builds previews in stages: readHead fetches a limited number of bytes, decodeHead makes text of
 * them, and normalize or parseCsv reduces that to lines or rows. loadText and loadTable run these
 * stages and keep the outcome in one static store, which they consult first. Web sources go
 * through readRange, where a finished reply, a destroyed reply and a timeout all end the same
 * wait. The store has no lock, and two loads of one source that overlap both read it, the later
 * result replacing the earlier.
 */
#include "services/media/text_file_preview.h"

#include "core/clock.h"
#include "core/one_shot_latch.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>

namespace tamrix {

namespace {

struct Memory {
  QHash<QString, QString> texts;  // by source, lines and bytes
  QHash<QString, TextFilePreview::Table> tables;
  // The application object owns the manager. The QPointer turns null when it is destroyed, so
  // textFileNetwork makes a new one instead of using a dangling pointer.
  QPointer<QNetworkAccessManager> network;
};

Memory& memory() {
  static Memory m;
  return m;
}

// The numbers come first and the source last, as in "6|2048|notes.txt", so a "|" inside the source
// cannot make two keys collide.
QString textKey(const QString& source, int maxLines, int maxBytes) {
  return QString::number(maxLines) + QLatin1Char('|') + QString::number(maxBytes) + QLatin1Char('|') + source;
}

QNetworkAccessManager* textFileNetwork() {
  if (!memory().network) memory().network = new QNetworkAccessManager(QCoreApplication::instance());
  return memory().network;
}

// Expects a positive maxBytes, which readHead ensures. Gives none on a timeout, a destroyed reply,
// a missing HTTP status or a status from 400 up.
QCoro::Task<std::optional<QByteArray>> readRange(QUrl url, TextFilePreview::Headers headers, int maxBytes,
                                                 TextFilePreview::Services services) {
  QNetworkRequest request(url);
  // Without a predicate no server counts as own, and the "Authorization" header is left out.
  const bool own = services.isOwnUrl && services.isOwnUrl(url);
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
    if (!own && it.key().compare(QLatin1String("authorization"), Qt::CaseInsensitive) == 0) continue;
    request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
  }
  // Both ends of a byte range are inclusive, so a limit of 2048 asks for "bytes=0-2047".
  request.setRawHeader("Range", "bytes=0-" + QByteArray::number(maxBytes - 1));
  Clock& clock = services.clock ? *services.clock : Clock::system();
  ClockTimer* timer = clock.createTimer(nullptr);
  timer->setSingleShot(true);
  // Started once and not restarted by arriving data, so it limits the whole request and not just a
  // pause in it.
  timer->start(TextFilePreview::kTimeout);
  QPointer<QNetworkReply> reply = textFileNetwork()->get(request);
  // Shared between this coroutine and the handler, which may run while the coroutine is suspended.
  auto body = std::make_shared<QByteArray>();
  auto full = std::make_shared<bool>(false);
  // A server that ignores the range is not read past the bytes asked for.
  auto take = [reply, body, full, maxBytes] {
    if (!reply || *full) return;
    // Reads only what is still missing: with 1500 of 2048 bytes collected, at most 548 more.
    body->append(reply->read(maxBytes - body->size()));
    if (body->size() >= maxBytes) {
      *full = true;
      // Aborting makes the reply emit finished, which releases the latch, so a deliberately
      // shortened read takes the same way out as a complete one. The flag is set beforehand so
      // that the handler does nothing if it is entered again.
      reply->abort();
    }
  };
  auto latch = std::make_shared<OneShotLatch<>>(LatchResumption::fromEventLoop);
  QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
  QObject::connect(reply, &QNetworkReply::finished, reply, [latch] { latch->release(); });
  QObject::connect(reply, &QObject::destroyed, timer, [latch] { latch->release(); });
  QObject::connect(timer, &ClockTimer::timeout, reply, [latch] { latch->release(); });
  co_await latch->wait();
  std::optional<QByteArray> out;
  if (reply) {
    // An unfinished reply at this point means that the timer ran out.
    if (reply->isFinished()) {
      // Collects bytes that were still buffered when the reply finished; it does nothing if the
      // limit was already reached.
      take();
      // The status decides and not the reply's error, because a read stopped at the limit also
      // reports a cancelled operation.
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      // An error page is no preview of the file, for the table as for the text.
      if (status > 0 && status < 400) out = *body;
    } else {
      reply->abort();
    }
    reply->deleteLater();
  }
  timer->stop();
  // The timer was created without a parent, so it has to be released here.
  timer->deleteLater();
  co_return out;
}

}  // namespace

QString TextFilePreview::decodeHead(const QByteArray& bytes) {
  // The last character may have been cut by the byte limit: its lead byte and fewer
  // continuation bytes than it announces become one replacement character.
  qsizetype lead = bytes.size() - 1;
  while (lead >= 0 && lead >= bytes.size() - 4 && (static_cast<uchar>(bytes[lead]) & 0xC0) == 0x80) --lead;
  // For the bytes 61 E2 82 the search stops at E2, which announces three bytes while only two are
  // present. The result is "a" and one replacement character. If the last four bytes are all
  // continuation bytes, no lead is found and the plain conversion below deals with them.
  if (lead >= 0 && lead >= bytes.size() - 4) {
    const auto b = static_cast<uchar>(bytes[lead]);
    const qsizetype announced = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    if (announced > 1 && bytes.size() - lead < announced) {
      return QString::fromUtf8(bytes.left(lead)) + QChar(QChar::ReplacementCharacter);
    }
  }
  return QString::fromUtf8(bytes);
}

bool TextFilePreview::isWebSource(const QString& source) {
  return source.startsWith(QLatin1String("http://")) || source.startsWith(QLatin1String("https://"));
}

QStringList TextFilePreview::splitLines(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (c != u'\n' && c != u'\r') continue;
    lines.append(text.mid(start, i - start));
    // Skips the second half of "\r\n", which would otherwise yield an extra empty line.
    if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // "a\r\nb\n" leaves start at the end of the text, so the result is "a" and "b" with no empty
  // third line. Text after the last break is still added.
  if (start < n) lines.append(text.mid(start));
  return lines;
}

QString TextFilePreview::normalize(const QString& text, int maxLines) {
  QStringList kept;
  for (const QString& line : splitLines(text)) {
    // Trimming serves only the test; a kept line retains its indentation.
    if (!line.trimmed().isEmpty()) kept.append(line);
  }
  // Blank lines are already gone when the limit applies: eight filled lines with a limit of six
  // give six lines and the "…" line, while exactly six give no "…".
  if (kept.size() > maxLines) return kept.mid(0, maxLines).join(u'\n') + QStringLiteral("\n…");
  return kept.join(u'\n');
}

std::optional<QChar> TextFilePreview::detectSeparator(const QString& text) {
  const QStringList lines = splitLines(text);
  if (lines.isEmpty()) return std::nullopt;
  const QString& first = lines.front();
  QChar best = u',';
  // One piece is what an absent separator gives, so a candidate must occur at least once to win.
  // For "a;b;c,d" the comma makes two pieces and the semicolon three, so the semicolon is chosen.
  // The strict comparison below leaves ties with the earlier candidate.
  qsizetype bestCount = 1;
  for (const QChar candidate : {QChar(u','), QChar(u';'), QChar(u'\t')}) {
    const qsizetype pieces = first.count(candidate) + 1;
    if (pieces > bestCount) {
      best = candidate;
      bestCount = pieces;
    }
  }
  return best;
}

QStringList TextFilePreview::parseCsvLine(const QString& line, QChar separator) {
  QStringList cells;
  QString cell;
  bool quoted = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (c == u'"') {
      // Looks one character ahead to tell an escaped quote from a closing one: "x ""y""" in outer
      // quotes gives the cell x "y".
      if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
        cell.append(u'"');
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == separator && !quoted) {
      cells.append(cell.trimmed());
      cell.clear();
    } else {
      cell.append(c);
    }
  }
  // The last cell has no separator after it, so it is added here. This is also why "a," gives two
  // cells and an empty line gives one.
  cells.append(cell.trimmed());
  return cells;
}

std::optional<TextFilePreview::Table> TextFilePreview::parseCsv(const QString& text, int maxRows, int maxColumns) {
  const auto separator = detectSeparator(text);
  if (!separator) return std::nullopt;
  Table rows;
  for (const QString& line : splitLines(text)) {
    // Only rows already kept count towards the limit, so blank lines do not use it up.
    if (rows.size() >= maxRows) break;
    if (line.trimmed().isEmpty()) continue;
    rows.append(parseCsvLine(line, *separator).mid(0, maxColumns));
  }
  return rows;
}

TextFilePreview::Table TextFilePreview::shapeTable(const Table& rows) {
  if (rows.isEmpty()) return {};
  Table out{rows.front()};
  const qsizetype columns = rows.front().size();
  for (qsizetype r = 1; r < rows.size(); ++r) {
    // With a header of three cells, a row of five loses two and a row of one gains two empty
    // cells, so every row can be indexed by the header's columns.
    QStringList row = rows[r].mid(0, columns);
    while (row.size() < columns) row.append(QString());
    out.append(row);
  }
  return out;
}

std::optional<QString> TextFilePreview::cachedText(const QString& source, int maxLines, int maxBytes) {
  const auto it = memory().texts.constFind(textKey(source, maxLines, maxBytes));
  if (it == memory().texts.constEnd()) return std::nullopt;
  return *it;
}

std::optional<TextFilePreview::Table> TextFilePreview::cachedTable(const QString& source) {
  const auto it = memory().tables.constFind(source);
  if (it == memory().tables.constEnd()) return std::nullopt;
  return *it;
}

// Only the remembered results go; the network manager stays for further requests.
void TextFilePreview::resetForTests() {
  memory().texts.clear();
  memory().tables.clear();
}

QCoro::Task<std::optional<QByteArray>> TextFilePreview::readHead(QString source, Headers headers, int maxBytes,
                                                                 Services services) {
  // Also protects readRange, whose range would otherwise end at a negative position.
  if (maxBytes <= 0) co_return std::nullopt;
  if (isWebSource(source)) {
    const QUrl url(source, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) co_return std::nullopt;
    auto reading = readRange(url, std::move(headers), maxBytes, std::move(services));
    auto result = co_await reading;
    co_return result;
  }
  QFile file(source);
  if (!file.open(QIODevice::ReadOnly)) co_return std::nullopt;
  // A shorter file simply gives fewer bytes, and an empty one gives an empty array, not none.
  co_return file.read(maxBytes);
}

QCoro::Task<std::optional<QString>> TextFilePreview::loadText(QString source, Headers headers, int maxLines,
                                                              int maxBytes, Services services) {
  if (auto known = cachedText(source, maxLines, maxBytes)) co_return known;
  // The source is copied because the key is built from it again after the await.
  auto reading = readHead(source, std::move(headers), maxBytes, std::move(services));
  const std::optional<QByteArray> bytes = co_await reading;
  if (!bytes) co_return std::nullopt;
  const QString text = normalize(decodeHead(*bytes), maxLines);
  // Reached only after a successful read, which is what keeps failures out of the store.
  memory().texts.insert(textKey(source, maxLines, maxBytes), text);
  co_return text;
}

QCoro::Task<std::optional<TextFilePreview::Table>> TextFilePreview::loadTable(QString source, Headers headers,
                                                                              Services services) {
  if (auto known = cachedTable(source)) co_return known;
  auto reading = readHead(source, std::move(headers), kTableBytes, std::move(services));
  const std::optional<QByteArray> bytes = co_await reading;
  if (!bytes) co_return std::nullopt;
  const auto rows = parseCsv(decodeHead(*bytes));
  // A source with no text at all ends here and is not remembered, whereas one of blank lines
  // yields an empty table that is.
  if (!rows) co_return std::nullopt;
  // The source alone is enough as a key, since the byte, row and column limits of a table are
  // fixed. The rows are stored as parsed, without the padding of shapeTable.
  memory().tables.insert(source, *rows);
  co_return rows;
}

}  // namespace tamrix
