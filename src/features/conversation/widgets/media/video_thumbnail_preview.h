#pragma once

#include <QCoroTask>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

namespace tamrix {

class MediaCacheService;
class VideoPlaybackPositionStore;

// A still frame of a chat video, taken from the video file itself (local, cached or downloaded)
// where the user last stopped watching, else half a second in. It is a painted view: the row that
// shows it calls `paint`, which draws the frame covering the box, or the caller's placeholder until
// the frame exists and for good when it cannot be made. It never decrypts: an encrypted video's
// source yields no frame and the placeholder stays.
class VideoThumbnailPreview : public QObject {
  Q_OBJECT
public:
  using Headers = QMap<QString, QString>;
  using PlaceholderPainter = std::function<void(QPainter& painter, const QRectF& box)>;
  static constexpr int kDefaultAtMs = 500;
  static constexpr int kQuality = 70;
  // The longest side a frame is kept at (twice the widest bubble, for dense screens).
  static constexpr int kMaxSide = 720;

  struct Inputs {
    QString url;  // the video's URL or local path
    Headers headers;
    std::optional<QString> positionKey;
    // A local path or file URI is read only for the user's own messages: another sender must not
    // make the client read any file of this computer.
    bool localAllowed = false;
  };
  struct Services {
    MediaCacheService* media = nullptr;
    VideoPlaybackPositionStore* positions = nullptr;
  };

  VideoThumbnailPreview(Inputs inputs, Services services, QObject* parent = nullptr);
  ~VideoThumbnailPreview() override;

  // New inputs: a load again when the canonical URL, the headers (as normalised) or the position
  // key differ; else the frame is kept.
  void setInputs(Inputs inputs);
  const Inputs& inputs() const { return _inputs; }

  // Trimmed, lower-cased names to trimmed values; a later duplicate name wins.
  static Headers normalizedHeaders(const Headers& headers);
  static bool headersChanged(const Headers& before, const Headers& now);

  bool isLoaded() const { return _loaded; }
  bool isFailed() const { return _failed; }
  const std::optional<QString>& frameFile() const { return _frameFile; }
  const QImage& frame() const { return _frame; }
  // Counts the loads started, for the rule above.
  quint64 generation() const { return _generation; }
  // The position the frame is taken at: the remembered one when above 0, else 500 ms.
  int previewPositionMs() const { return _atMs; }

  void paint(QPainter& painter, const QRectF& box, const PlaceholderPainter& placeholder) const;

Q_SIGNALS:
  // The frame came or the load failed.
  void changed();

private:
  void _loadThumbnail();
  static QCoro::Task<void> _run(QPointer<VideoThumbnailPreview> self, quint64 generation, Inputs inputs,
                                Services services);
  static QCoro::Task<int> _resolvePreviewPosition(std::optional<QString> key, VideoPlaybackPositionStore* positions);
  QString _canonical(const QString& url) const;

  Inputs _inputs;
  Services _services;
  std::optional<QString> _frameFile;
  QImage _frame;
  bool _loaded = false;
  bool _failed = false;
  quint64 _generation = 0;
  int _atMs = kDefaultAtMs;
};

}  // namespace tamrix
