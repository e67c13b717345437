#pragma once

#include "features/conversation/widgets/media/video_thumbnail_preview.h"
#include "features/media_viewer/screens/media_item_actions_sheet.h"
#include "models/cached_media_item.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tamrix {

class PaintedControlFocus;

// "Медиатека": what the media cache holds for the signed-in account, in four tabs (pictures,
// videos, audio, documents) with counts, a statistics header that clears one kind after asking,
// a grid of thumbnails (a video's first frame from its own file) or a list of files, and the actions
// sheet of a tapped file. Embedded in the settings' split view, or a full page with its app bar.
// Nothing is downloaded: the cache's files are read where they lie.
class MediaLibraryScreen : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  using Grouped = std::vector<std::pair<MediaType, std::vector<CachedMediaItem>>>;
  using Stats = std::vector<std::pair<MediaType, CacheStats>>;

  struct Services {
    std::function<QCoro::Task<Grouped>()> items;
    std::function<QCoro::Task<Stats>()> stats;
    std::function<QCoro::Task<int>(MediaType type)> clearByType;
    // Asks whether a kind really goes (title, warning); true when confirmed.
    std::function<QCoro::Task<bool>(QString title, QString message)> confirm;
    // The actions sheet of one item; "deleted" after a deletion.
    std::function<QCoro::Task<std::optional<QString>>(CachedMediaItem item)> openItem;
    VideoThumbnailPreview::Services thumbnails;
    // The full page's back button.
    std::function<void()> back;
  };

  enum class Control { back, tab, clear, item };

  static constexpr std::array<MediaType, 4> kTabs = {MediaType::image, MediaType::video, MediaType::audio,
                                                     MediaType::document};

  MediaLibraryScreen(Services services, bool embedded, QWidget* parent = nullptr);
  ~MediaLibraryScreen() override;

  static QString emojiOf(MediaType type);
  static QString titleOf(MediaType type);
  // The icon name of a document by its MIME type: "description", "picture_as_pdf", "article",
  // "table_chart"; the order of the tests matters.
  static QString documentIconName(const std::optional<QString>& mime);
  // "Очистить видео?" and "Будет удалено 3 файлов (12.5 MB). Это действие нельзя отменить."
  static std::pair<QString, QString> clearQuestion(MediaType type, const CacheStats& stats);
  // The tab's label: the emoji, and the count after it when above 0.
  QString tabLabel(MediaType type) const;
  QString emptyText(MediaType type) const { return QStringLiteral("Нет ") + titleOf(type).toLower(); }

  bool isLoading() const { return _loading; }
  int currentTab() const { return _tab; }
  void setCurrentTab(int tab);
  const std::vector<CachedMediaItem>& itemsOf(MediaType type) const;
  std::optional<CacheStats> statsOf(MediaType type) const;
  QRect controlRect(Control control, int index = 0) const;
  void activate(Control control, int index = 0);
  int loads() const { return _loads; }
  // Thumbnails decoded so far.
  int decodedThumbnails() const;

  // Loads the cache's items and statistics again.
  QCoro::Task<void> reload();
  QCoro::Task<void> clearCurrent();

  int paintedControlCount() const override;
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;
  int focusedPaintedControl() const override;
  QString paintedHostName() const override { return QStringLiteral("Медиатека"); }

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  struct Slot {
    Control control;
    int index = 0;
    QRectF rect;
    QString name;
  };
  static QCoro::Task<void> _load(QPointer<MediaLibraryScreen> self);
  static QCoro::Task<void> _clear(QPointer<MediaLibraryScreen> self, MediaType type);
  static QCoro::Task<void> _open(QPointer<MediaLibraryScreen> self, CachedMediaItem item);
  static QCoro::Task<void> _decode(QPointer<MediaLibraryScreen> self, QString key, QString path, int pixels);
  std::vector<Slot> _slots() const;
  double _tabsTop() const;
  QRectF _contentRect() const;
  QRectF _cellRect(int index) const;
  double _contentHeight() const;
  QImage _thumbnail(const CachedMediaItem& item, int pixels);
  VideoThumbnailPreview* _videoPreview(const CachedMediaItem& item);
  void _paintTabs(QPainter& painter);
  void _paintContent(QPainter& painter);

  Services _services;
  bool _embedded;
  bool _loading = true;
  int _tab = 0;
  double _scroll = 0;
  int _loads = 0;
  std::map<MediaType, std::vector<CachedMediaItem>> _items;
  std::map<MediaType, CacheStats> _stats;
  QHash<QString, QImage> _thumbs;
  QHash<QString, VideoThumbnailPreview*> _videos;
  PaintedControlFocus* _focus;
};

}  // namespace tamrix
