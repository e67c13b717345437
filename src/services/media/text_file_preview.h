#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace tamrix {

class Clock;

// The beginning of a text file, or the first rows of a CSV or TSV file as a table, read from a web
// address (the first bytes only, by a byte range) or a local path, and kept in process-wide
// memory without a limit so that scrolling back draws it at once. Failures are not remembered:
// the next view of the source tries again. Never fails towards the caller: none is no preview.
class TextFilePreview {
public:
  static constexpr int kBubbleLines = 6;
  static constexpr int kBubbleBytes = 2048;
  static constexpr int kExpandedLines = 20;
  static constexpr int kExpandedBytes = 8192;
  static constexpr int kTableRows = 8;
  static constexpr int kTableColumns = 6;
  static constexpr int kTableBytes = 4096;
  static constexpr std::chrono::seconds kTimeout{6};

  using Table = QList<QStringList>;
  using Headers = QHash<QString, QString>;

  struct Services {
    Clock* clock = nullptr;  // the system clock when none
    // The service's own servers: only they get the caller's "Authorization".
    std::function<bool(const QUrl& url)> isOwnUrl;
  };

  TextFilePreview() = delete;

  // Lines split at "\n", "\r\n" or "\r" (a final break makes no empty line), blank ones dropped,
  // at most `maxLines` kept and then a line "…".
  static QString normalize(const QString& text, int maxLines);
  // The first line's most frequent of ",", ";" and tab (a tie goes to the earlier one, none to
  // ","); none for a text without any line.
  static std::optional<QChar> detectSeparator(const QString& text);
  // One line's cells: quotes toggle (a doubled one inside quotes is a quote), the separator
  // outside them ends a cell, every cell trimmed; at least one cell.
  static QStringList parseCsvLine(const QString& line, QChar separator);
  // The first non-blank rows, each cut to `maxColumns` cells; none for an empty text.
  static std::optional<Table> parseCsv(const QString& text, int maxRows = kTableRows, int maxColumns = kTableColumns);
  // The table as drawn: the header's cells, and every further row padded or cut to them.
  static Table shapeTable(const Table& rows);
  // The lines of a text as the previews split them.
  static QStringList splitLines(const QString& text);

  // The remembered text for this source and these limits: a 6-line text is not the 20-line one.
  static std::optional<QString> cachedText(const QString& source, int maxLines, int maxBytes);
  static std::optional<Table> cachedTable(const QString& source);
  // Empty texts and tables are results too (a file of blank lines): they draw nothing.
  static QCoro::Task<std::optional<QString>> loadText(QString source, Headers headers, int maxLines, int maxBytes,
                                                      Services services);
  static QCoro::Task<std::optional<Table>> loadTable(QString source, Headers headers, Services services);

  // The first `maxBytes` of the source: a ranged GET (status 400 and above a failure; at most
  // `maxBytes` read when the server sends more) or the local file's head. None on any failure.
  static QCoro::Task<std::optional<QByteArray>> readHead(QString source, Headers headers, int maxBytes,
                                                         Services services);
  static bool isWebSource(const QString& source);
  // UTF-8 with malformed sequences replaced; a character cut at the end is one replacement.
  static QString decodeHead(const QByteArray& bytes);

  // Forgets every remembered preview (tests).
  static void resetForTests();
};

}  // namespace tamrix
