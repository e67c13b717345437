#pragma once

#include "widgets/glass/surfaces/glass_overlay.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedLayout;

namespace tamrix {

class NativeDocumentActionsService;
class NativeDocumentThumbnailService;
class NativeQuickLookService;

// A downloaded document shown over the conversation without leaving it: a PDF in the embedded
// viewer, a text-like file as selectable fixed-width text, anything else as the host's large
// thumbnail, and when there is none an explanation with Quick Look, the default application and
// sharing; a file that the default application would run is never handed to it or to Quick Look
// ("Этот тип файла нельзя открыть из чата"). The panel is 88 % of the window wide and 70 % high on a barrier of black
// at 60 %; the close button, Escape and a click on the barrier close it.
class DocumentInlinePopup : public QWidget {
  Q_OBJECT
public:
  enum class Body { pdf, text, thumbnail };
  enum class View { loading, pdf, text, image, fallback, error };

  struct Services {
    NativeDocumentThumbnailService* thumbnails = nullptr;
    NativeQuickLookService* quickLook = nullptr;
    NativeDocumentActionsService* actions = nullptr;
  };

  static constexpr qint64 kMaxTextBytes = 1024 * 1024;
  static constexpr double kThumbnailWidth = 1200;
  static constexpr double kThumbnailHeight = 1600;

  // Which body shows the file: PDF by type or name, text-like by type or extension, else the
  // thumbnail. A ".csv" is text here, not a table.
  static Body bodyFor(const QString& name, const std::optional<QString>& mimeType);

  struct TextRead {
    std::optional<QString> text;
    QString error;  // when there is no text
  };
  // Up to 1 MiB as strict UTF-8; of a larger file its first 1 MiB byte by byte, with the note of
  // the cut.
  static TextRead readText(const QString& path);

  // Opens the dialog over `window`; none (and nothing shown) when no file is at `path`.
  static DocumentInlinePopup* open(QWidget* window, const QString& name, const QString& path,
                                   const std::optional<QString>& mimeType, Services services);
  // Completes when the dialog closes, at once when no file is at `path`.
  static QCoro::Task<void> show(QWidget* window, QString name, QString path, std::optional<QString> mimeType,
                                Services services);

  View view() const { return _view; }
  QString errorMessage() const { return _error; }
  QString shownText() const { return _text; }
  GlassOverlay* overlay() const { return _overlay; }

  void closePopup();

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  DocumentInlinePopup(const QString& name, const QString& path, const std::optional<QString>& mimeType,
                      Services services, QWidget* parent = nullptr);
  void _start();
  void _show(View view, QWidget* content);
  void _showError(const QString& message);
  void _showFallback();
  QWidget* _loadingView();
  static QCoro::Task<void> _loadThumbnail(QPointer<DocumentInlinePopup> self);
  static QCoro::Task<void> _quickLook(QPointer<DocumentInlinePopup> self);
  static QCoro::Task<void> _openWithDefault(QPointer<DocumentInlinePopup> self);
  bool _refuseRunnable() const;

  QString _name;
  QString _path;
  std::optional<QString> _mimeType;
  Services _services;
  QPointer<GlassOverlay> _overlay;
  QStackedLayout* _body = nullptr;
  View _view = View::loading;
  QString _error;
  QString _text;
  bool _started = false;
};

}  // namespace tamrix
