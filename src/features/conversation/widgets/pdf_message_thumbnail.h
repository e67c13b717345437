#pragma once

#include "core/json.h"
#include "features/conversation/widgets/pdf_thumbnail_preview.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tamrix {

// The first page of a PDF attachment in its message: after its first frame the view has the
// attachment made into a readable local file (plain or encrypted, cached or downloaded, as chat
// videos are) and shows it through `PdfThumbnailPreview`. While that runs the placeholder sits in
// the sized box; when the file cannot be had, the placeholder alone stays, without the box.
class PdfMessageThumbnail : public QWidget {
  Q_OBJECT
public:
  // Makes the attachment a local file; throws when it cannot.
  using Resolver = std::function<QCoro::Task<QString>(
      QString source, std::optional<Json> fileInfo, std::optional<QString> authToken, std::optional<QString> fileName)>;
  using PlaceholderFactory = std::function<QWidget*()>;

  struct Params {
    QString source;
    std::optional<Json> fileInfo;
    std::optional<QString> authToken;
    std::optional<QString> fileName;
    QSizeF size{56, 56};
    PdfThumbnailPreview::Fit fit = PdfThumbnailPreview::Fit::cover;
  };

  // The resolver the program sets once (over the chat video playback service); views without
  // one of their own use it.
  static void setDefaultResolver(Resolver resolver);

  PdfMessageThumbnail(Params params, PlaceholderFactory placeholder, Resolver resolver = {}, QWidget* parent = nullptr);

  bool isFailed() const { return _failed; }
  bool isResolving() const { return _resolving && !_file && !_failed; }
  const std::optional<QString>& file() const { return _file; }
  PdfThumbnailPreview* preview() const { return _preview; }
  QWidget* placeholder() const { return _placeholder; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void _resolve();
  static QCoro::Task<void> _run(QPointer<PdfMessageThumbnail> self, Resolver resolver, Params params);

  Params _params;
  PlaceholderFactory _makePlaceholder;
  Resolver _resolver;
  std::optional<QString> _file;
  bool _failed = false;
  bool _resolving = false;
  QPointer<QWidget> _placeholder;
  PdfThumbnailPreview* _preview = nullptr;
};

}  // namespace tamrix
