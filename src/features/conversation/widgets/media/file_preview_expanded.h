#pragma once

#include "features/conversation/widgets/media/media_views.h"

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>

namespace tamrix {

// The enlarged preview of a file row held down: on #111827 with 20 px inside, the body (the text
// preview of a text file that is not encrypted, a PDF's first page on a white 300 × 400 card, else
// the large card of its kind, 280 × 360), then the full name (two lines at most) and its size.
// Built for the values of the moment of the press; it does not follow later changes.
class FilePreviewExpanded : public QWidget {
  Q_OBJECT
public:
  struct Inputs {
    QString fileName;
    QString sizeText;
    QString extension;
    // A text file's URL (not encrypted), else none; the PDF's URL for a PDF, else none.
    std::optional<QString> textPreviewUrl;
    std::optional<QString> pdfUrl;
  };
  static constexpr int kPad = 20;

  // `text` is the text preview (none: the large card); `pdfPage` a PDF's first page once known.
  FilePreviewExpanded(Inputs inputs, std::unique_ptr<RowMediaView> text, QWidget* parent = nullptr);

  void setPdfPage(const QImage& page);
  const Inputs& inputs() const { return _inputs; }
  // What the body shows: "text", "pdf" or "card".
  QString bodyKind() const;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QSizeF _bodySize() const;

  Inputs _inputs;
  std::unique_ptr<RowMediaView> _text;
  QImage _pdfPage;
};

}  // namespace tamrix
