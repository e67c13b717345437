#pragma once

#include "core/clock.h"
#include "design/glass_icons.h"
#include "design/layer_cache.h"
#include "services/media/avatar_cache_service.h"
#include "utils/avatar_color_map.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace tamrix {

// What the caller says about one avatar.
struct CachedAvatarParams {
  std::optional<QString> avatarUrl;  // absolute, or relative to the API base
  std::optional<QString> userId;
  std::optional<QString> name;
  double size = 40;
  std::optional<QColor> backgroundColor;
  std::optional<bool> isOnline;
  bool showOnlineIndicator = false;
  bool showGlow = false;
  double borderWidth = 0;
  std::optional<QColor> borderColor;
  bool isBot = false;
  std::optional<QString> botKind;
  bool operator==(const CachedAvatarParams&) const = default;
};

// How a bot of one kind looks: its glyph, the avatar's gradient and the badge's.
struct BotLook {
  GlassIcon icon = GlassIcon::robot;
  QColor avatarFrom, avatarTo;
  QColor badgeFrom, badgeTo;
  bool operator==(const BotLook&) const = default;
};

// The circular avatar of nearly every screen: the picture the avatar cache holds or loads, else a
// letter avatar in the colours of the name (or a bot avatar for bots), with an optional online
// dot, border, glow and bot badge. It follows the cache's update and reset events, so a changed
// picture replaces the old one everywhere. The picture is decoded once per drawn pixel size, off
// the main loop, into the image cache; painting never decodes.
class CachedAvatar : public QWidget {
  Q_OBJECT
public:
  static constexpr int kMaxRetries = 2;
  static constexpr std::chrono::seconds kRetryBase{2};

  // `cache` outlives the widget: the process's cache, handed down from the service graph.
  CachedAvatar(CachedAvatarParams params, AvatarCacheService& cache, QWidget* parent = nullptr, Clock* clock = nullptr);

  void setParams(CachedAvatarParams params);
  const CachedAvatarParams& params() const { return _params; }

  bool isLoading() const { return _loading; }
  bool isFailed() const { return _failed; }
  const std::optional<AvatarImage>& image() const { return _image; }
  // A decoded picture is on screen (not the letter or bot avatar).
  bool showsPicture() const { return !_failed && _image && !_decoded.isNull(); }
  // Decodes of this view's pictures that ended: one that does not decode changes nothing shown.
  int decodesEnded() const { return _decodesEnded; }
  const std::optional<QString>& resolvedUrl() const { return _resolved; }
  int retryCount() const { return _retryCount; }
  const AvatarColors& colors();

  // Whether the person counts as a bot, and of which kind ("generic" when none).
  struct BotInfo {
    bool isBot = false;
    bool isAiBot = false;
    QString kind = QStringLiteral("generic");
  };
  BotInfo botInfo() const { return botInfoOf(_params); }
  static BotInfo botInfoOf(const CachedAvatarParams& params);
  bool showsBadge() const;
  static BotLook botLook(const QString& kind);

  // Paints an avatar into `box` without a widget (rows of long custom-painted lists):
  // `picture` when given, else the letter or bot avatar.
  static void paint(QPainter& painter, const QRectF& box, const CachedAvatarParams& params, const QImage* picture,
                    const AvatarColors& colors, const BotInfo& bot, const QPalette& palette);

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void _load();
  void _scheduleRetry();
  void _showImage(const AvatarImage& image);
  int _pixelSize() const;
  static QCoro::Task<void> _fetch(QPointer<CachedAvatar> self, quint64 generation, QString url,
                                  std::optional<QString> userId);
  static QCoro::Task<void> _decode(QPointer<CachedAvatar> self, quint64 generation, AvatarImage image, int pixels);

  CachedAvatarParams _params;
  AvatarCacheService& _cache;
  Clock* _clock;
  std::optional<AvatarImage> _image;
  QImage _decoded;
  bool _loading = true;
  bool _failed = false;
  std::optional<QString> _resolved;
  int _retryCount = 0;
  std::optional<AvatarColors> _colors;
  // Goes up with every new source: a load for an older one never replaces the newer picture.
  quint64 _generation = 0;
  quint64 _imageGeneration = 0;
  int _decodesEnded = 0;
  ClockTimer* _retryTimer = nullptr;
  LayerCache _layer;
};

}  // namespace tamrix
