#pragma once

#include "core/json.h"
#include "features/conversation/widgets/bubbles/message_media_content.h"
#include "services/media/text_file_preview.h"

#include <QHash>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

class AudioPlayerWidget;
class Clock;
class AudioFileSource;
class MediaSessionCoordinator;

// The inline previews among a conversation's painted rows: a text file shows its first 6 lines
// and a ".csv" or ".tsv" file its first rows as a table, under the file's name, read from its
// first bytes; an audio file (not a voice message) plays in its `AudioPlayerWidget`. While they load the preview keeps
// its place with a small spinner; one that cannot be had takes no space, and the row shows as a plain file row.
class PreviewMediaContent : public MessageMediaContent {
  Q_OBJECT
public:
  struct Services {
    Clock* clock = nullptr;
    // The file's address as stored in the message, made absolute against the server.
    std::function<QString(const QString& url)> resolveUrl;
    std::function<std::optional<QString>()> token;
    // The service's own servers: only they get the token.
    std::function<bool(const QUrl& url)> isOwnUrl;
    // The list's theme (dark when none): others' bubbles are light in the light theme.
    std::function<bool()> dark;
    // Where the audio players' files come from, and their media session.
    std::shared_ptr<AudioFileSource> audio;
    MediaSessionCoordinator* session = nullptr;
    // The row's own download, shown as the audio player's download button when given.
    std::function<void(const QString& stableId)> download;
  };
  enum class Kind { none, text, table, audio };

  static constexpr double kWidth = 280;
  static constexpr double kHeader = 40;
  static constexpr double kLineHeight = 14.3;  // 11 points at line height 1.3
  static constexpr double kHeadingHeight = 28;
  static constexpr double kTableRowHeight = 22;

  explicit PreviewMediaContent(Services services, QObject* parent = nullptr);
  ~PreviewMediaContent() override;

  // "audio/..." by type: the player; ".csv" and ".tsv" by name: a table; other text files by
  // type or name: text; else none.
  static Kind kindFor(const Json& fileInfo);

  std::optional<MessageMediaBox> boxFor(const MessageBubbleRow& row) override;
  int layoutRevision(const QString& stableId) const override;
  void paint(QPainter& painter, const MessageBubbleRow& row, const MessageBubbleGeometry& geometry) override;
  void setVisibleFractions(const QHash<QString, double>&) override {}
  bool tap(const QString& stableId, const QPointF& point) override;
  bool doubleTap(const QString&, const QPointF&) override { return false; }

  // Whether the row's preview has finished loading (with or without a result).
  bool isSettled(const QString& stableId) const;
  AudioPlayerWidget* audioPlayer(const QString& stableId) const;

  // The drawings, for any painter: the name row, the text panel and the table panel.
  // `ink`: white on own and dark bubbles, the theme's text colour on light ones.
  static void paintHeader(QPainter& painter, const QRectF& box, const QString& name, const QColor& ink);
  static void paintText(QPainter& painter, const QRectF& box, const QString& text, int maxLines, const QColor& ink);
  static void paintTable(QPainter& painter, const QRectF& box, const TextFilePreview::Table& rows,
                         const QColor& primary, const QColor& ink);
  static QColor inkFor(bool mine, bool dark);
  static double textHeight(const QString& text, int maxLines);
  static double tableHeight(const TextFilePreview::Table& rows);

private:
  struct Entry;
  Entry* _entryFor(const MessageBubbleRow& row);
  void _load(const std::shared_ptr<Entry>& entry);
  static QCoro::Task<void> _run(QPointer<PreviewMediaContent> self, std::shared_ptr<Entry> entry,
                                TextFilePreview::Headers headers, TextFilePreview::Services services);

  Services _services;
  QHash<QString, std::shared_ptr<Entry>> _entries;
  double _phase = 0;
};

}  // namespace tamrix
