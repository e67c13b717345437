#pragma once

#include <QCoroTask>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

class QPainter;

namespace tamrix {

struct GlassStyle;
class MediaCacheService;
class NetworkImageCache;

// The picture of an image message on the server, painted in its row. After the row's first
// frame the file comes from the media cache (at once when it is there), else it is downloaded
// into the network image cache with the given headers; when the message carries no pixel size the
// file's header gives it; then the picture is decoded on the background pool at the frame's size
// times the pixel ratio into the process-wide image cache. Nothing of it runs on the UI thread.
// Until then a spinner stands in, and the failure tile ("Ошибка загрузки") when it cannot be had.
class NetworkImageRowPreview : public QObject {
  Q_OBJECT
public:
  using Headers = QMap<QString, QString>;
  enum class State { loading, shown, failed };

  struct Sources {
    MediaCacheService* media = nullptr;
    NetworkImageCache* network = nullptr;
  };

  NetworkImageRowPreview(QString url, Headers headers, std::optional<double> width, std::optional<double> height,
                         double maxWidth, double devicePixelRatio, Sources sources, QObject* parent = nullptr);

  const QString& url() const { return _url; }
  const Headers& headers() const { return _headers; }
  QSize frameSize() const;
  State state() const { return _state; }
  const QImage& image() const { return _image; }
  const QString& error() const { return _error; }
  // Downloads asked for (a second one after a rejected token).
  int attempts() const { return _attempts; }
  void firstFrameShown();
  // Decode for this box instead of the adaptive frame (a video's still covering the video's frame).
  void setDecodeBox(const QSizeF& box) { _decodeBox = box; }

  void paint(QPainter& painter, const QRectF& box, const GlassStyle& style, double phase) const;

Q_SIGNALS:
  void changed();
  void frameChanged();

private:
  static QCoro::Task<void> _run(QPointer<NetworkImageRowPreview> self);
  void _fail(const QString& error);

  QString _url;
  Headers _headers;
  std::optional<double> _width;
  std::optional<double> _height;
  double _maxWidth;
  double _ratio;
  Sources _sources;
  bool _started = false;
  State _state = State::loading;
  QImage _image;
  QString _error;
  int _attempts = 0;
  QSizeF _decodeBox;
};

}  // namespace tamrix
