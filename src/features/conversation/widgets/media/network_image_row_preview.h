#pragma once

#include "services/media/media_image_loader.h"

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

// The picture of an image message on the server, painted in its row. After the row's first
// frame the loader gives the file: the media cache's (at once when it is there), else a download
// with the given headers; when the message carries no pixel size the
// file's header gives it; then the picture is decoded on the background pool at the frame's size
// times the pixel ratio into the process-wide image cache. Nothing of it runs on the UI thread.
// Until then a spinner stands in, and the failure tile ("Ошибка загрузки") when it cannot be had.
class NetworkImageRowPreview : public QObject {
  Q_OBJECT
public:
  using Headers = QMap<QString, QString>;
  enum class State { loading, shown, failed };

  NetworkImageRowPreview(QString url, Headers headers, std::optional<double> width, std::optional<double> height,
                         double maxWidth, double devicePixelRatio, MediaImageLoader loader, QObject* parent = nullptr);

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
  MediaImageLoader _loader;
  bool _started = false;
  State _state = State::loading;
  QImage _image;
  QString _error;
  int _attempts = 0;
  QSizeF _decodeBox;
};

}  // namespace tamrix
