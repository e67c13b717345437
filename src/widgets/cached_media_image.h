#pragma once

#include "services/media/media_image_loader.h"

#include <QImage>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;
class QTimer;

namespace tamrix {

// A media picture drawn from its URL, had through the loader it is given. The media cache's file is
// asked for first at once (so a cached picture is drawn in the first frame), then in the
// background; only when the media cache has none is the picture downloaded, with the caller's
// headers. After a rejected token on an authorised API URL it asks once more under the URL with
// `_tmx_retry=1`. A file that does not decode shows the error view.
class CachedMediaImage : public QWidget {
  Q_OBJECT
public:
  using Headers = QMap<QString, QString>;
  enum class Fit { cover, contain };
  // Drawn while loading, in the view's rectangle, with the URL.
  using PlaceholderPainter = std::function<void(QPainter&, const QRectF&, const QString& url)>;
  // Drawn when the picture could not be had, with the URL and the error.
  using ErrorPainter = std::function<void(QPainter&, const QRectF&, const QString& url, const QString& error)>;

  struct Params {
    QString url;
    std::optional<double> width;
    std::optional<double> height;
    Fit fit = Fit::cover;
    std::optional<Headers> headers;
    PlaceholderPainter placeholder;
    ErrorPainter errorPainter;
    double borderRadius = 0;
  };

  // What the view shows.
  enum class State { loading, picture, failed };

  static constexpr const char* kRetryParameter = "_tmx_retry";

  CachedMediaImage(Params params, MediaImageLoader loader, QWidget* parent = nullptr);
  ~CachedMediaImage() override;

  const Params& params() const { return _params; }
  // New parameters from the caller: a new lookup only when the source (its canonical URL) or a
  // header other than "Authorization" changed.
  void setParams(Params params);

  State state() const { return _state; }
  bool isLoading() const { return _loading; }
  // The media cache's file being shown, when there is one.
  const std::optional<QString>& file() const { return _file; }
  int retryCount() const { return _retryCount; }
  int lookups() const { return _lookups; }
  const QString& lastError() const { return _error; }
  const QImage& picture() const { return _picture; }

  // Decode extent of one side: none for a missing, infinite, not-a-number, zero or negative value;
  // else the value times the device pixel ratio clamped to 1..3, to the nearest pixel.
  static std::optional<int> decodeExtent(std::optional<double> logical, double devicePixelRatio);
  // `url` with `_tmx_retry` set to `n` (http and https only; other URLs unchanged).
  static QString appendRetryNonce(const QString& url, int n);
  // Header maps compared without "Authorization" and with names trimmed and lower-cased.
  static bool headersChanged(const std::optional<Headers>& before, const std::optional<Headers>& after);
  static bool looksLikeUnauthorizedError(const QString& error);

  QSize sizeHint() const override;

Q_SIGNALS:
  void stateChanged(CachedMediaImage::State state);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void _lookup(bool sourceChanged);
  // `downloadedHere`: the file is this view's own download, not the media cache's.
  void _showFile(const QString& path, bool downloadedHere = false);
  void _startNetwork();
  void _maybeScheduleAuthRetry(const QString& error);
  void _setState(State state);
  void _fail(const QString& error);
  QSize _decodeSize() const;
  void _paintLoading(QPainter& painter, const QRectF& box);
  void _paintError(QPainter& painter, const QRectF& box);

  Params _params;
  MediaImageLoader _loader;
  std::optional<QString> _file;
  bool _loading = true;
  int _retryCount = 0;
  bool _retryScheduled = false;
  int64_t _lookupStartMs = 0;
  std::optional<QString> _cacheKeyUrl;
  // Each lookup and each download carries the generation it started in; a later one wins.
  int _generation = 0;
  int _lookups = 0;
  State _state = State::loading;
  QImage _picture;
  QString _error;
  double _spinnerPhase = 0;
  QTimer* _spinner = nullptr;
  static constexpr int kSpinnerFrameMs = 33;
};

}  // namespace tamrix
