#pragma once

#include "features/conversation/widgets/pdf_thumbnail_preview.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <optional>

class QPainter;

namespace tamrix {

// The first page of a PDF attachment painted in its message row, as `PdfMessageThumbnail` shows it
// in a widget: after the row's first frame the attachment is made a local file (plain or
// encrypted, cached or downloaded) and page 1 is rendered once a path for the run (the page map
// `PdfThumbnailPreview` keeps). Until then the placeholder sits in the sized box; a file that
// cannot be had leaves the placeholder alone, without the box.
class PdfRowThumbnail : public QObject {
  Q_OBJECT
public:
  // Makes the attachment a local file; throws when it cannot.
  using Resolver = std::function<QCoro::Task<QString>()>;
  using PlaceholderPainter = std::function<void(QPainter& painter, const QRectF& box)>;
  // The page's corners, as the document tile's.
  static constexpr double kRadius = 12;

  PdfRowThumbnail(Resolver resolver, QSizeF size, PdfThumbnailPreview::Fit fit, double devicePixelRatio = 0,
                  QObject* parent = nullptr);

  // Resolution and rendering start once, after the first frame.
  void firstFrameShown();
  bool isFailed() const { return _failed; }
  bool isResolving() const { return _resolving && !_failed && _image.isNull(); }
  // The sized box is shown while resolving and with the page; not once it failed.
  bool showsBox() const { return !_failed; }
  const std::optional<QString>& file() const { return _file; }
  const QImage& image() const { return _image; }
  QSizeF size() const { return _size; }

  void paint(QPainter& painter, const QRectF& box, const PlaceholderPainter& placeholder) const;

Q_SIGNALS:
  void changed();
  // The sized box went (the file could not be had or the page made).
  void boxChanged();

private:
  static QCoro::Task<void> _run(QPointer<PdfRowThumbnail> self);
  void _fail();

  Resolver _resolver;
  QSizeF _size;
  PdfThumbnailPreview::Fit _fit;
  double _ratio;
  std::optional<QString> _file;
  QImage _image;
  bool _failed = false;
  bool _resolving = false;
};

}  // namespace tamrix
