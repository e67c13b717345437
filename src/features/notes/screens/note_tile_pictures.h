#pragma once

#include "design/glass_style.h"
#include "services/media/media_image_loader.h"
#include "services/notes/note_entry_file.h"

#include <QHash>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QPainter;
class QWidget;

namespace tamrix {

class CachedMediaImage;

// The pictures of the notes timeline, one per place a note's picture points to: a local one decoded
// once from its file (at most 1024 on its long side), a server one had through the media image
// view (with the bearer header only for our own file API), which is kept hidden and only read. The
// timeline paints them into its tiles: cover-scaled and clipped to corners of 10, the spinner while
// loading and the broken placeholder when a picture cannot be had.
class NoteTilePictures : public QObject {
  Q_OBJECT
public:
  static constexpr int kMaxHeight = 260;
  static constexpr int kPlaceholderHeight = 120;
  static constexpr double kRadius = 10;
  using Resolve = std::function<QString(const QString& stored)>;
  using HeadersFor = std::function<std::optional<QMap<QString, QString>>(const QString& url)>;

  // `host` parents the server pictures' hidden views, which have their pictures through `loader`.
  NoteTilePictures(Resolve resolve, HeadersFor headers, MediaImageLoader loader, QWidget* host);

  // The place a stored path points to.
  QString resolve(const QString& stored) const;
  // Starts having the picture of `resolved` when it is not had yet.
  void want(const QString& resolved);
  bool isRemote(const QString& resolved) const;
  bool isBroken(const QString& resolved) const;
  // A tile's height at `width`: a local picture keeps its proportions, a server one is 3:4.
  int heightForWidth(const QString& resolved, int width) const;
  void paint(QPainter& painter, const QString& resolved, const QRectF& box, const GlassStyle& style) const;

Q_SIGNALS:
  // A server picture arrived or failed: the tiles showing it repaint.
  void changed(const QString& resolved);

private:
  Resolve _resolve;
  HeadersFor _headers;
  MediaImageLoader _loader;
  QWidget* _host;
  QHash<QString, QImage> _local;
  QHash<QString, QPointer<CachedMediaImage>> _remote;
};

}  // namespace tamrix
