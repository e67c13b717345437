#pragma once

#include "models/avatar_item.h"
#include "services/media/avatar_cache_service.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tamrix {

// The state of the full-screen pager over a user's avatars: pages, the page on screen, the
// dismiss swipe, and the opener's actions run one at a time. It makes no server calls of its own:
// every change is the opener's action, and the list is asked again from the opener's refresh.
class AvatarViewerController : public QObject {
  Q_OBJECT
public:
  using ItemAction = std::function<QCoro::Task<void>(AvatarItem item)>;
  using Refresh = std::function<QCoro::Task<std::vector<AvatarItem>>()>;

  struct Options {
    std::vector<AvatarItem> avatars;
    int initialIndex = 0;
    std::optional<QString> userName;
    std::optional<QString> heroTag;
    ItemAction onDelete;
    ItemAction onSetMain;
    ItemAction onEdit;
    Refresh onRefresh;
  };

  // A page's picture: the item's local file, or the cached bytes.
  struct PageImage {
    std::optional<QString> file;
    std::optional<AvatarImage> image;
  };

  static constexpr double kDismissDistance = 100;
  static constexpr double kDismissVelocity = 500;
  static constexpr double kFadeDistance = 300;
  static constexpr double kMinBackgroundOpacity = 0.7;
  static constexpr int kActionsBlankWidth = 48;

  // Pages with a URL come from `cache`, the window's avatar cache.
  AvatarViewerController(Options options, AvatarCacheService& cache, QObject* parent = nullptr);

  // `AvatarViewerScreen.show`: one avatar with no actions.
  static Options single(std::optional<QString> file, std::optional<QString> url, std::optional<QString> title);

  const std::vector<AvatarItem>& avatars() const { return _avatars; }
  const Options& options() const { return _options; }
  int currentIndex() const { return _currentIndex; }
  std::optional<AvatarItem> currentAvatar() const;
  // "2 из 5"; none for a single avatar.
  std::optional<QString> counterText() const;
  bool showsDots() const { return _avatars.size() > 1; }
  // The buttons exist only for an avatar with an id and at least one action; else the blank.
  bool showsActionButtons() const;
  bool hasEdit() const { return static_cast<bool>(_options.onEdit); }
  bool hasSetMain() const { return static_cast<bool>(_options.onSetMain); }
  bool hasDelete() const { return static_cast<bool>(_options.onDelete); }
  bool actionsEnabled() const { return !_isProcessing && currentAvatar().has_value(); }
  bool setMainEnabled() const { return actionsEnabled() && !currentAvatar()->isMain; }
  bool starFilled() const { return currentAvatar() && currentAvatar()->isMain; }
  bool isProcessing() const { return _isProcessing; }

  // What page `index` shows now; asks the cache for it when nothing is known and nothing is
  // under way (as the pager does whenever it builds a page).
  PageImage pageImage(int index);
  bool isLoading(int index) const { return _loadingIndices.contains(index); }

  void setCurrentIndex(int index);
  // A new list from the opener (a different list, not merely other contents).
  void setAvatars(std::vector<AvatarItem> avatars);

  void dragStart();
  void dragUpdate(double dy);
  // True when the swipe closes the screen; otherwise the screen springs back.
  bool dragEnd(double velocityY);
  double dragOffset() const { return _dragOffset; }
  bool isDragging() const { return _isDragging; }
  double backgroundOpacity() const;

  void edit();
  void setMain();
  // After the delete dialog was answered "Удалить".
  void deleteConfirmed();

Q_SIGNALS:
  void changed();
  void closeRequested();
  // The pager must show `index` without animation.
  void jumpRequested(int index);
  // An action or refresh failed: for the opener's error reporting.
  void actionFailed(const QString& error);

private:
  void _primeVisibleAvatars();
  void _ensureImageProvider(int index);
  void _runAction(const ItemAction& action);
  static QCoro::Task<void> _loadPage(QPointer<AvatarViewerController> self, AvatarCacheService* cache, int index,
                                     quint64 generation, QString url);
  static QCoro::Task<void> _run(QPointer<AvatarViewerController> self, ItemAction action, AvatarItem item);

  Options _options;
  AvatarCacheService& _cache;
  std::vector<AvatarItem> _avatars;
  int _currentIndex = 0;
  double _dragOffset = 0;
  bool _isDragging = false;
  bool _isProcessing = false;
  std::map<int, PageImage> _imageProviders;
  QSet<int> _loadingIndices;
  // Images are resolved per index of one list: a new list makes earlier loads stale.
  quint64 _generation = 0;
};

}  // namespace tamrix
