#pragma once

#include "core/json.h"

#include <QByteArray>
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

struct GlassStyle;

// The picture of an end-to-end encrypted image message in its painted row. Its frame starts at
// the message's own pixel size (else 4 : 3) and takes the picture's proportions once the
// decrypted bytes report them. The bytes come from the loader (cache, download, decryption); each
// load is numbered and only the newest one may set the bytes or clear the loading state, so a
// slow earlier load never brings back the picture of a replaced payload. The picture is decoded
// on the background pool at the frame's size times the pixel ratio, never on the UI thread.
class EncryptedImageRowPreview : public QObject {
  Q_OBJECT
public:
  // The decrypted bytes of (url, file info); throws on failure.
  using Loader = std::function<QCoro::Task<QByteArray>(QString url, Json fileInfo)>;
  enum class State { loading, shown, failed };

  EncryptedImageRowPreview(Loader loader, QString url, Json fileInfo, double maxWidth, double devicePixelRatio = 0,
                           QObject* parent = nullptr);

  // New inputs of a rebuilt row: a changed URL or payload signature starts a new load; a changed
  // URL or given size resets the frame to the given sides.
  void setInputs(QString url, Json fileInfo);
  void firstFrameShown();

  QSize frameSize() const;
  State state() const;
  const QByteArray& bytes() const { return _bytes; }
  const QImage& image() const { return _image; }
  int loadsStarted() const { return _generation; }
  const QString& url() const { return _url; }
  const Json& fileInfo() const { return _info; }
  std::optional<double> knownWidth() const { return _width; }
  std::optional<double> knownHeight() const { return _height; }

  // Loading, the failure tile, or the picture fitted inside the box with the lock badge.
  void paint(QPainter& painter, const QRectF& box, const GlassStyle& style, double phase) const;

  // The file name the picture opens under full screen: the trimmed `name`, else "encrypted-image".
  static QString fullscreenName(const Json& fileInfo);

Q_SIGNALS:
  void changed();
  // The frame took the picture's proportions: the row is measured again.
  void frameChanged();

private:
  void _startLoad();
  void _resetSides();
  static QCoro::Task<void> _load(QPointer<EncryptedImageRowPreview> self, int generation);
  static QCoro::Task<void> _decode(QPointer<EncryptedImageRowPreview> self, int generation, QByteArray bytes);

  Loader _loader;
  QString _url;
  Json _info;
  QString _signature;
  double _maxWidth;
  double _ratio;
  std::optional<double> _width;
  std::optional<double> _height;
  bool _started = false;
  bool _loading = true;
  int _generation = 0;
  QByteArray _bytes;
  QImage _image;
};

}  // namespace tamrix
