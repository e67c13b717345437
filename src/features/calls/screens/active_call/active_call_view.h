#pragma once

#include "design/layer_cache.h"
#include "features/calls/controllers/active_call_controller.h"
#include "features/calls/screens/active_call/call_pip_cross_fade.h"
#include "features/calls/screens/active_call/call_status_header.h"
#include "features/calls/screens/active_call/participant_video_tile.h"
#include "services/media/media_image_loader.h"

#include <QPointer>
#include <QWidget>

#include <vector>

namespace tamrix {

namespace platform {
class VideoTextureRegistry;
}

class AvatarCacheService;
class CachedMediaImage;
class CallControlButton;
class CallParticipantBadge;
class CallParticipantsRail;
class CallPulse;
class VoicePersonaCallBanner;
class VoicePersonaService;

// The active-call view: the stage (a voice call's backdrop and centre, or the video stage with
// one peer, the grid, the active-speaker layout or the own camera), the header, the controls row,
// the add-participant button and the picture-in-picture tile. Tiles and rows are rebuilt when
// the controller's view model changes; a status change (the running time) touches only the
// header and the buttons' states. The backdrop is one static layer.
class ActiveCallView : public QWidget {
  Q_OBJECT
public:
  // `portraits` gives the picture behind a call without video.
  ActiveCallView(ActiveCallController* controller, platform::VideoTextureRegistry* textures,
                 AvatarCacheService& avatars, MediaImageLoader portraits, std::function<void()> onMinimize,
                 QWidget* parent = nullptr);

  ActiveCallController* controller() const { return _controller; }
  CallStatusHeader* header() const { return _header; }
  const std::vector<CallControlButton*>& controls() const { return _buttons; }
  // The button of a control, or null when the row does not hold it.
  CallControlButton* control(ActiveCallControlsModel::Kind kind) const;
  const std::vector<ParticipantVideoTile*>& tiles() const { return _tiles; }
  ParticipantVideoTile* pipTile() const { return _pip; }
  CallControlButton* pipRestoreButton() const { return _pipRestore; }
  CallControlButton* pipHideButton() const { return _pipHide; }
  // The tile and its restore handle cross-fading into each other, while they do.
  CallPipCrossFade* pipCrossFade() const { return _pipFade && _pipFade->isRunning() ? _pipFade.data() : nullptr; }
  CallControlButton* addParticipantButton() const { return _add; }
  CallParticipantsRail* participantsRail() const { return _rail; }
  // The corner badge of each tile (hidden where the tile has none) and of the picture-in-picture.
  const std::vector<CallParticipantBadge*>& badges() const { return _badges; }
  CallParticipantBadge* pipBadge() const { return _pipBadge; }
  CallPulse* pulse() const { return _pulse; }
  // The voice effect's strip over a voice call's centre; none until the persona service is given.
  void setVoicePersonas(VoicePersonaService* personas);
  VoicePersonaCallBanner* personaBanner() const { return _persona; }
  // The avatar picture behind a voice call (and a video call without video), under its veil.
  CachedMediaImage* portrait() const { return _portrait; }
  QWidget* portraitVeil() const { return _veil; }
  // The stage is cross-fading from its previous form.
  bool isCrossFading() const;
  bool isCompact() const;
  // The hang-up flag of the frame changed: the buttons read it again.
  void syncStatus() { _syncStatus(); }
  // Text scale of the layout rule (1.0 unless the interface enlarges texts).
  void setTextScale(double scale);
  // Room left at the top for a bar the host lays over the view (the main screen's tab bar), so the
  // status and its buttons stay reachable; the stage still fills the whole view.
  void setTopInset(int inset);
  int backdropPaintCount() const { return _backdrop.rebuildCount(); }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void _rebuild();
  void _syncStatus();
  void _layout();
  // `sidebar`: the width the floating sidebar keeps free at the left of a grid or strip.
  void _layoutStage(const QRectF& area, double sidebar);
  ParticipantVideoTile* _tileAt(size_t index);
  ParticipantVideoTile::Inputs _ownInputs() const;
  ParticipantVideoTile::Inputs _peerInputs(const CallScreenParticipant& p, bool showName, bool withQuic) const;
  ActiveCallLayout::PipInput _pipInput() const;
  bool _canShowSidebar() const;
  void _tileTapped(size_t index);
  void _openActions(int64_t userId, QWidget* anchor);
  void _openRouteMenu();
  void _openMenu(int64_t userId, QWidget* anchor);
  void _syncActivity();
  void _syncPulse();
  CallParticipantBadge* _badgeFor(int64_t userId) const;
  void _placeBadge(size_t index, const CallScreenParticipant& p, double at);
  // Glides the tile or its handle to `target` (420 ms) unless it is dragged or not yet shown.
  void _glide(QWidget* widget, const QRect& target);
  void _crossFadeFrom(const QPixmap& stage);
  // `before` over `under`, fading out in `ms`.
  void _fadeOver(QWidget* under, const QPixmap& before, int ms);
  QPixmap _stageShot();
  void _layoutPortrait(bool shown);

  ActiveCallController* _controller;
  AvatarCacheService& _avatars;
  QPointer<platform::VideoTextureRegistry> _textures;
  CallStatusHeader* _header;
  std::vector<CallControlButton*> _buttons;
  std::vector<ActiveCallControlsModel::Kind> _kinds;
  std::vector<ParticipantVideoTile*> _tiles;
  // Whom each tile shows: a remote participant (and whether it is a strip thumbnail), or none.
  struct TileRole {
    std::optional<int64_t> userId;
    bool thumbnail = false;
  };
  std::vector<TileRole> _roles;
  std::vector<CallParticipantBadge*> _badges;
  CallParticipantBadge* _pipBadge = nullptr;
  CallPulse* _pulse = nullptr;
  VoicePersonaCallBanner* _persona = nullptr;
  QWidget* _fade = nullptr;
  // The clock moved while the window was minimised.
  bool _statusPending = false;
  // Whether the picture-in-picture tile showed the peer at the last layout.
  std::optional<bool> _pipSwappedShown;
  // Whether the tile was collapsed to its handle at the last layout that showed either.
  std::optional<bool> _pipHiddenShown;
  QPointer<CallPipCrossFade> _pipFade;
  CachedMediaImage* _portrait = nullptr;
  QWidget* _veil = nullptr;
  // What the stage showed at the last layout: its form and, for one tile, whose.
  std::optional<std::pair<int, std::optional<int64_t>>> _stageKey;
  ParticipantVideoTile* _pip = nullptr;
  CallControlButton* _pipHide = nullptr;
  CallControlButton* _pipRestore = nullptr;
  CallControlButton* _add = nullptr;
  CallParticipantsRail* _rail = nullptr;
  LayerCache _backdrop;
  double _textScale = 1.0;
  int _topInset = 0;
  std::optional<QPointF> _dragFrom;
  bool _dragged = false;
};

}  // namespace tamrix
