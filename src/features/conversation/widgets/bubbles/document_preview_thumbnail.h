#pragma once

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

namespace tamrix {

class NativeDocumentThumbnailService;
struct GlassStyle;

// The small tile of a document in the reply preview of a message that quotes a file: the host's
// thumbnail covering a 40 × 52 rounded box, a spinner while it is asked for, and the document
// icon when there is none (an empty path or a missing file asks the host nothing). The previous
// picture stays until the next one is ready. Read by assistive tools as "Документ <name>".
class DocumentPreviewThumbnail : public QWidget {
  Q_OBJECT
public:
  static constexpr QSizeF kSize{40, 52};
  static constexpr QSizeF kThumbnailSize{96, 128};
  static constexpr double kRadius = 4;

  DocumentPreviewThumbnail(NativeDocumentThumbnailService* thumbnails, QString path, QString name,
                           QWidget* parent = nullptr);

  // A new path or thumbnail size asks again.
  void setPath(const QString& path);
  void setThumbnailSize(const QSizeF& size);
  void setName(const QString& name);

  bool isLoading() const { return _loading; }
  const QImage& image() const { return _image; }
  bool showsFallback() const { return !_loading && _image.isNull(); }

  // The tile drawn into `box` by any painter (a painted reply header as well as this widget).
  void paintInto(QPainter& painter, const QRectF& box) const;
  // The same tile from what a painted row keeps of it: the host's picture (null: none yet), and
  // whether it is still on its way (the spinner), else the document icon.
  static void paintTile(QPainter& painter, const QRectF& box, const QImage& image, bool loading,
                        const GlassStyle& style);

  QSize sizeHint() const override { return kSize.toSize(); }

Q_SIGNALS:
  void changed();

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void _request();
  static QCoro::Task<void> _generate(QPointer<DocumentPreviewThumbnail> self, int generation, QString path,
                                     QSizeF size);

  NativeDocumentThumbnailService* _thumbnails;
  QString _path;
  QString _name;
  QSizeF _thumbnailSize = kThumbnailSize;
  QImage _image;
  bool _loading = false;
  int _generation = 0;
};

}  // namespace tamrix
