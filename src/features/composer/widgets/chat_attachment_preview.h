#pragma once

#include "features/composer/controllers/chat_attachment_rules.h"

#include <QImage>
#include <QList>
#include <QWidget>

#include <vector>

namespace tamrix {

// The card of staged attachments above the composer row. All images: a 180 px picture area (one
// picture cropped to cover, or a strip of 140 × 164 pictures), the caption line (the composer's
// own text, or the hint) and the footer with the size and "Готово к отправке". Anything else: a
// list with a tile, the shortened name and the size per row. Every entry has a close control.
class ChatAttachmentPreview : public QWidget {
  Q_OBJECT
public:
  static constexpr int kImageAreaHeight = 180;
  static constexpr int kStripWidth = 140;
  static constexpr int kStripHeight = 164;
  static constexpr int kRowHeight = 56;

  explicit ChatAttachmentPreview(QWidget* parent = nullptr);

  // Pictures are decoded here, once per list, never while painting.
  void setAttachments(const QList<PendingAttachment>& attachments);
  void setCaption(const QString& caption);
  const QList<PendingAttachment>& attachments() const { return _attachments; }
  bool allImages() const;
  // The close control of entry `index`, in this widget's coordinates.
  QRectF closeRect(int index) const;

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

Q_SIGNALS:
  void removeRequested(int index);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  QRectF _imageRect(int index) const;
  void _paintImages(QPainter& painter);
  void _paintList(QPainter& painter);

  QList<PendingAttachment> _attachments;
  std::vector<QImage> _pictures;
  QString _caption;
};

}  // namespace tamrix
