#pragma once

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace tamrix {

// Page 1 of a local PDF, rendered once a path for the run at the screen's density for the shown
// width and kept in a process-wide memory map, drawn scaled by its fit into its box. Until the
// page is there, and for good when it cannot be made, the caller's placeholder shows.
class PdfThumbnailPreview : public QWidget {
  Q_OBJECT
public:
  enum class Fit { cover, contain };

  // `placeholder` becomes a child shown in the box; it may be null.
  PdfThumbnailPreview(QString file, QSizeF size, Fit fit, QWidget* placeholder = nullptr, QWidget* parent = nullptr);

  // Another file: its cached page, or a new rendering. The same path keeps everything.
  void setFile(const QString& file);
  const QString& file() const { return _file; }
  bool isFailed() const { return _failed; }
  const QImage& image() const { return _image; }

  // The page's pixel width: the shown width times the density (2 when none is known), rounded.
  static int pixelWidth(double width, std::optional<double> ratio);
  // Where a picture of `image` pixels lands in `box`: covering it (cropped at its sides and bottom,
  // its top kept) or inside it (centred).
  static QRectF fittedRect(const QSizeF& image, const QRectF& box, Fit fit);
  // Renders page 1 `pixelWidth` wide on white; null when the file is no PDF or has no pages.
  static QImage renderFirstPage(const QString& file, int pixelWidth);
  static std::optional<QImage> cached(const QString& file);
  // Renders page 1 off the main loop and keeps it in the map (null when it cannot be made).
  static QCoro::Task<QImage> renderAndCache(QString file, int pixelWidth);
  static void clearCache();

  QSize sizeHint() const override { return _size.toSize(); }

Q_SIGNALS:
  void imageReady();
  void failed();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void _start();
  std::optional<double> _knownRatio() const;

  QString _file;
  QSizeF _size;
  Fit _fit;
  QPointer<QWidget> _placeholder;
  QImage _image;
  bool _failed = false;
  bool _started = false;
  quint64 _generation = 0;
};

}  // namespace tamrix
