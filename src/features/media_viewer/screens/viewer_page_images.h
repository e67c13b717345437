#pragma once

#include "features/media_viewer/controllers/image_viewer_state.h"
#include "features/media_viewer/screens/image_viewer_services.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <cstdint>
#include <optional>

namespace tamrix {

// The pictures of the viewer's pages: a page's local or cached file, else its download into the
// media cache (with byte progress), decoded on the background pool at the size it is shown at
// (view size × pixel ratio, at most 3, never above the picture's own), the current page and its
// neighbours only. Painting asks `page` and never reads, downloads or decodes.
class ViewerPageImages : public QObject {
  Q_OBJECT
public:
  struct Page {
    QImage image;
    QSize natural;  // the picture's own pixel size
    int64_t received = 0;
    std::optional<int64_t> total;
    bool loading = false;
    bool failed = false;
  };

  ViewerPageImages(const ImageViewerState& state, const ImageViewerServices& services, QObject* parent = nullptr);

  const Page& page(int index) const;
  // Makes sure page `index` has its picture at least `pixels` on its longest side.
  void request(int index, int pixels);
  // Keeps pages near `index` (±1) and lets the rest go.
  void keepAround(int index);
  // The headers a location is fetched with: the bearer token only for our own servers.
  QMap<QString, QString> headersFor(const QString& location, const std::optional<QString>& token) const;

Q_SIGNALS:
  void changed();

private:
  static QCoro::Task<void> _load(QPointer<ViewerPageImages> self, uint64_t epoch, int index, QString location,
                                 QMap<QString, QString> headers, int pixels);

  const ImageViewerState& _state;
  const ImageViewerServices& _services;
  QHash<int, Page> _pages;
  QHash<int, int> _requested;  // pixels asked for, by page
  QHash<int, uint64_t> _epochs;
  uint64_t _nextEpoch = 0;
};

}  // namespace tamrix
