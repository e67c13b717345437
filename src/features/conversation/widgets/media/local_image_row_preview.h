#pragma once

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

namespace tamrix {

// The picture of an image message kept on this computer (an own photo being sent, a received one
// in the program's folders), painted in its row. Its frame follows the adaptive size rule; when the
// message carries no pixel size, the file's header gives it, read on the background pool. After
// the row's first frame the file is decoded there at the frame's size times the pixel ratio,
// never in full; until then, and when it does not decode, the placeholder stands in.
class LocalImageRowPreview : public QObject {
  Q_OBJECT
public:
  using PlaceholderPainter = std::function<void(QPainter& painter, const QRectF& box)>;

  LocalImageRowPreview(QString path, std::optional<double> width, std::optional<double> height, double maxWidth,
                       double devicePixelRatio = 0, QObject* parent = nullptr);

  const QString& path() const { return _path; }
  // The frame for the known sides: the given ones, else those the file's header reported.
  QSize frameSize() const;
  void firstFrameShown();
  bool isFailed() const { return _failed; }
  const QImage& image() const { return _image; }
  std::optional<double> knownWidth() const { return _width; }
  std::optional<double> knownHeight() const { return _height; }

  // The picture fitted inside the box keeping its proportions, else the placeholder.
  void paint(QPainter& painter, const QRectF& box, const PlaceholderPainter& placeholder) const;

Q_SIGNALS:
  void changed();
  // The frame took the file's own proportions: the row is measured again.
  void frameChanged();

private:
  static QCoro::Task<void> _run(QPointer<LocalImageRowPreview> self);

  QString _path;
  std::optional<double> _width;
  std::optional<double> _height;
  double _maxWidth;
  double _ratio;
  bool _started = false;
  bool _failed = false;
  QImage _image;
};

}  // namespace tamrix
