/*
 * Lays out and paints the call screen and passes the user's clicks, taps and drags to the
 * controller. A change of the view model runs _rebuild(), which renews the control buttons if
 * needed, then the status, then the layout; a status change goes to _syncStatus() and lays out
 * again only when widths or the sidebar changed; activity touches just badges, rail markers and
 * the pulse. Tiles, badges and roles are parallel vectors that share one index, as are the control
 * kinds and their buttons. Tiles are reused between layouts, so who is on a tile must be read from
 * its role at the moment of use.
 */
#include "features/calls/screens/active_call/active_call_view.h"

#include "calls/models/call_duration_text.h"
#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/calls/screens/active_call/call_participant_badge.h"
#include "features/calls/screens/active_call/call_participants_rail.h"
#include "features/calls/screens/active_call/call_pip_cross_fade.h"
#include "features/calls/screens/active_call/call_pulse.h"
#include "features/calls/screens/active_call/fading_still.h"
#include "features/calls/screens/active_call/participant_actions_sheet.h"
#include "features/calls/screens/active_call/participant_video_tile.h"
#include "features/calls/screens/active_call/voice_persona_call_banner.h"
#include "platform/video_texture_registry.h"
#include "widgets/cached_media_image.h"
#include "widgets/glass/call_control_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/surfaces/adaptive_action_surface.h"
#include "widgets/glass/surfaces/glass_context_menu.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tamrix {

namespace {

using Kind = ActiveCallControlsModel::Kind;
using Look = CallControlButton::Look;

// Only the microphone, the camera and the audio route depend on state; the other kinds have one
// fixed icon.
CallIcon iconOf(const ActiveCallControlsModel::Item& item, const CallScreenMedia& media) {
  switch (item.kind) {
    case Kind::mic:
      return item.active ? CallIcon::mic : CallIcon::micOff;
    case Kind::camera:
      return item.active ? CallIcon::videocam : CallIcon::videocamOff;
    case Kind::switchCamera:
      return CallIcon::switchCamera;
    case Kind::audioRoute:
      switch (ActiveCallControlsModel::routeLook(media.selectedAudioOutput, media.audioRoute).icon) {
        case ActiveCallControlsModel::RouteIcon::volumeUp:
          return CallIcon::volumeUp;
        case ActiveCallControlsModel::RouteIcon::hearing:
          return CallIcon::hearing;
        case ActiveCallControlsModel::RouteIcon::bluetooth:
          return CallIcon::bluetooth;
        case ActiveCallControlsModel::RouteIcon::headphones:
          return CallIcon::headphones;
        case ActiveCallControlsModel::RouteIcon::microphone:
          return CallIcon::mic;
        case ActiveCallControlsModel::RouteIcon::voiceSettings:
          return CallIcon::voiceSettings;
      }
      return CallIcon::volumeUp;
    case Kind::hangup:
    case Kind::decline:
      return CallIcon::callEnd;
    case Kind::message:
      return CallIcon::message;
    case Kind::accept:
      return CallIcon::call;
  }
  return CallIcon::call;
}

Look callViewLookOf(Kind kind) {
  if (kind == Kind::hangup || kind == Kind::decline) return Look::hangup;
  if (kind == Kind::accept) return Look::accept;
  return Look::glass;
}

// For buttons that stand alone, outside the row of controls: the caption's font size is 0, while
// the row takes its own from the layout sizes.
CallControlButton::Sizes bare(double size, double icon) {
  CallControlButton::Sizes sizes;
  sizes.size = size;
  sizes.iconSize = icon;
  sizes.labelFontSize = 0;
  return sizes;
}

}  // namespace

ActiveCallView::ActiveCallView(ActiveCallController* controller, platform::VideoTextureRegistry* textures,
                               AvatarCacheService& avatars, MediaImageLoader portraits,
                               std::function<void()> onMinimize, QWidget* parent)
    : QWidget(parent), _controller(controller), _avatars(avatars), _textures(textures) {
  setObjectName(QStringLiteral("active_call_view"));
  _header = new CallStatusHeader(std::move(onMinimize), this);
  _header->attachAvatars(_avatars);
  _pip = new ParticipantVideoTile(textures, this);
  _pip->setObjectName(QStringLiteral("call_pip"));
  // Dragging is read from the tile's mouse events in eventFilter(), while the tile still gets
  // those events itself.
  _pip->installEventFilter(this);
  CachedMediaImage::Params portrait;
  const auto stand = [](QPainter& p, const QRectF& box) {
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0, FixedHues::callBackdropTop());
    fill.setColorAt(1, FixedHues::callBackdropBottom());
    p.fillRect(box, fill);
  };
  // While loading and on failure the backdrop's gradient stands in.
  portrait.placeholder = [stand](QPainter& p, const QRectF& box, const QString&) { stand(p, box); };
  portrait.errorPainter = [stand](QPainter& p, const QRectF& box, const QString&, const QString&) { stand(p, box); };
  _portrait = new CachedMediaImage(std::move(portrait), portraits, this);
  // The portrait and the veil cover the whole view, so they must let the mouse through to what
  // lies beneath.
  _portrait->setAttribute(Qt::WA_TransparentForMouseEvents);
  _portrait->hide();
  _veil = new QWidget(this);
  _veil->setAttribute(Qt::WA_TransparentForMouseEvents);
  _veil->setAutoFillBackground(true);
  QPalette veil = _veil->palette();
  veil.setColor(QPalette::Window, withAlpha(Qt::black, 0.38));
  _veil->setPalette(veil);
  _veil->hide();
  // Created before the badges and the rail, which are all given this one pulse and so move in
  // step.
  _pulse = new CallPulse(this);
  _pipBadge = new CallParticipantBadge(_pulse, _avatars, _pip);
  _pipBadge->move(8, 8);
  _pipHide = new CallControlButton(Look::glass, CallIcon::close, QStringLiteral("Скрыть окошко"), _pip);
  _pipHide->setSizes(bare(24, 14));
  connect(_pipHide, &QAbstractButton::clicked, this, [this] { _controller->setPipHidden(true); });
  _pipRestore =
      new CallControlButton(Look::glass, CallIcon::videocam, QStringLiteral("Показать собственное видео"), this);
  _pipRestore->setSizes(bare(44, 22));
  connect(_pipRestore, &QAbstractButton::clicked, this, [this] { _controller->setPipHidden(false); });
  // Letting go after a drag can also count as a tap. The drag flag stays set until the next press,
  // which is how the two are told apart here.
  connect(_pip, &ParticipantVideoTile::tapped, this, [this] {
    if (!_dragged) _controller->tapPip();
  });
  _add = new CallControlButton(Look::glass, CallIcon::add, QStringLiteral("Добавить участников"), this);
  _add->setToolTip(QStringLiteral("Добавить участников"));
  connect(_add, &QAbstractButton::clicked, this, [this] { _controller->inviteParticipants(); });
  _rail = new CallParticipantsRail(this);
  _rail->setPulse(_pulse);
  connect(_rail, &CallParticipantsRail::markerTapped, this,
          [this](int64_t userId, QRect) { _openActions(userId, _rail); });
  controller->onOpenRouteMenu = [this] { _openRouteMenu(); };
  connect(controller, &ActiveCallController::vmChanged, this, &ActiveCallView::_rebuild);
  connect(controller, &ActiveCallController::statusChanged, this, &ActiveCallView::_syncStatus);
  connect(controller, &ActiveCallController::activityChanged, this, &ActiveCallView::_syncActivity);
  // The signals bring only later changes, so the first state is fetched by hand, once all the
  // child widgets exist.
  _rebuild();
}

// The first service given is kept and later calls do nothing. Until then there is no banner, so
// the layout tests for null.
void ActiveCallView::setVoicePersonas(VoicePersonaService* personas) {
  if (_persona || !personas) return;
  _persona = new VoicePersonaCallBanner(personas, this);
  connect(_persona, &VoicePersonaCallBanner::changed, this, &ActiveCallView::_layout);
  _layout();
}

bool ActiveCallView::isCrossFading() const { return _fade != nullptr; }

// Asks whether the badge is shown within its tile, not on screen, so it is found even while the
// whole view is hidden. A tile without a user never matches.
CallParticipantBadge* ActiveCallView::_badgeFor(int64_t userId) const {
  for (size_t i = 0; i < _badges.size(); ++i)
    if (_badges[i]->isVisibleTo(_tiles[i]) && _roles[i].userId == userId) return _badges[i];
  return nullptr;
}

// Needs the tile at this index to exist already, so _tileAt() has to come first. The offset is
// used for both directions: 10 puts the badge 10 pixels from the left and from the top of its
// tile.
void ActiveCallView::_placeBadge(size_t index, const CallScreenParticipant& p, double at) {
  const CallScreenMedia& media = _controller->media();
  CallParticipantBadge::State state;
  state.userId = p.userId;
  state.name = p.displayName;
  state.avatarUrl = p.avatarUrl;
  state.slotId = p.slotId;
  state.presence = media.presenceOf(p.userId);
  state.speaking = p.audioEnabled && !media.locallyMuted.count(p.userId) && media.speaking.count(p.userId);
  CallParticipantBadge* badge = _badges[index];
  badge->setState(state);
  badge->move(int(at), int(at));
  badge->show();
}

// Refreshes the badges where they stand, without a layout. The user is taken from the badge's own
// state, and someone who has dropped out of the participants keeps the assumption that their sound
// is on.
void ActiveCallView::_syncActivity() {
  const CallScreenMedia& media = _controller->media();
  for (size_t i = 0; i < _badges.size(); ++i) {
    if (!_roles[i].userId || !_badges[i]->isVisibleTo(_tiles[i])) continue;
    CallParticipantBadge::State state = _badges[i]->state();
    state.presence = media.presenceOf(state.userId);
    bool audio = true;
    for (const CallScreenParticipant& p : media.participants)
      if (p.userId == state.userId) audio = p.audioEnabled;
    state.speaking = audio && !media.locallyMuted.count(state.userId) && media.speaking.count(state.userId);
    _badges[i]->setState(state);
  }
  if (_rail->isVisible()) _rail->setMarkers(CallParticipantsRail::markersOf(media), isCompact());
  _syncPulse();
}

void ActiveCallView::_syncPulse() {
  // The waves move only on screen, and only while someone on screen speaks.
  bool speaking = false;
  // Here real visibility counts, unlike in _syncActivity(): a badge inside a hidden view must not
  // keep the animation running.
  for (size_t i = 0; i < _badges.size(); ++i)
    speaking = speaking || (_tiles[i]->isVisible() && _badges[i]->isVisible() && _badges[i]->state().speaking);
  if (_rail->isVisible())
    for (const CallParticipantsRail::Marker& marker : _rail->markers()) speaking = speaking || marker.speaking;
  // Qt still reports the widgets of a minimised window as visible, so this needs a test of its
  // own.
  const bool minimised = window() && window()->isMinimized();
  _pulse->setRunning(speaking && isVisible() && !minimised);
}

void ActiveCallView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The top-level window is looked up at each showing, since the view may have been placed in
  // another one. Installing the same filter twice does no harm: Qt keeps a single entry.
  if (QWidget* top = window(); top && top != this) top->installEventFilter(this);
  _syncPulse();
}

void ActiveCallView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _syncPulse();
}

// Without a picture address both the portrait and its veil are hidden, and the painted backdrop
// shows instead.
void ActiveCallView::_layoutPortrait(bool shown) {
  CallScreenPort* port = _controller->port();
  const std::optional<QString> url =
      shown && port ? ActiveCallLayout::avatarUrl(_controller->media(), port->apiBaseUrl()) : std::nullopt;
  _portrait->setVisible(url.has_value());
  _veil->setVisible(url.has_value());
  if (!url) return;
  // Starts from the present parameters so that the placeholder and error painters set in the
  // constructor are kept.
  CachedMediaImage::Params params = _portrait->params();
  params.url = *url;
  // Decoded at most 1024 pixels a side.
  const double dpr = std::max(1.0, devicePixelRatioF());
  // The size is in logical pixels, so the limit is divided by the screen's ratio: a view 800 wide
  // asks for 800 at ratio 1, but for 512 at ratio 2, which is 1024 real pixels.
  params.width = std::min(double(width()), 1024 / dpr);
  params.height = std::min(double(height()), 1024 / dpr);
  params.fit = CachedMediaImage::Fit::cover;
  CachedMediaImage::Headers headers;
  for (const auto& [name, value] : port->avatarHeaders(*url)) headers.insert(name, value);
  params.headers = headers.isEmpty() ? std::nullopt : std::optional<CachedMediaImage::Headers>(headers);
  _portrait->setParams(std::move(params));
  _portrait->setGeometry(rect());
  _veil->setGeometry(rect());
  // The portrait goes to the very bottom and the veil right below the header, so the darkening
  // lies over the picture but not over the header's text.
  _portrait->lower();
  _veil->stackUnder(_header);
}

// Moves a widget to its place, animated where that makes sense. Each widget owns at most one
// animation, found again by its object name.
void ActiveCallView::_glide(QWidget* widget, const QRect& target) {
  auto* glide = widget->findChild<QPropertyAnimation*>(QStringLiteral("glide"), Qt::FindDirectChildrenOnly);
  const bool running = glide && glide->state() == QAbstractAnimation::Running;
  // Layouts are frequent, and one that asks for the same target must not start the movement over.
  if (running && glide->endValue().toRect() == target) return;
  // Stopped even if the widget then jumps, or the old animation would go on writing its own
  // geometry over the new one.
  if (running) glide->stop();
  // No animation for a widget that is hidden, already in place or not yet sized, nor while the
  // mouse button is held on the small tile, which would otherwise lag behind the pointer.
  if (!widget->isVisible() || _dragFrom || widget->geometry() == target || widget->geometry().isEmpty()) {
    widget->setGeometry(target);
    return;
  }
  if (!glide) glide = new QPropertyAnimation(widget, "geometry", widget);
  glide->setObjectName(QStringLiteral("glide"));
  glide->setDuration(420);
  glide->setEasingCurve(QEasingCurve::InOutCubic);
  // Taken from where the widget is now, so a movement interrupted halfway turns towards the new
  // target without a jump.
  glide->setStartValue(widget->geometry());
  glide->setEndValue(target);
  glide->start();
}

// Takes a picture of the stage alone: the view's own background without its children, then the
// visible tiles. Header, controls and the small tile are left out, since they stay in place and
// must not appear twice during the fade.
QPixmap ActiveCallView::_stageShot() {
  QPixmap shot(size() * devicePixelRatioF());
  // With the ratio set, painting uses logical coordinates: a view of 800 by 600 at ratio 1.5 fills
  // a pixmap of 1200 by 900.
  shot.setDevicePixelRatio(devicePixelRatioF());
  shot.fill(Qt::transparent);
  QPainter p(&shot);
  render(&p, QPoint(), QRegion(rect()), QWidget::DrawWindowBackground);
  for (ParticipantVideoTile* tile : _tiles)
    if (tile->isVisible()) tile->render(&p, tile->pos());
  return shot;
}

// The still lies on top of the widget and thins out over whatever is drawn there next, so the
// caller must take the picture before changing the content. The animation belongs to the still,
// which deletes itself at the end.
void ActiveCallView::_fadeOver(QWidget* under, const QPixmap& before, int ms) {
  auto* fade = new FadingStill(before, under);
  fade->setGeometry(under->rect());
  fade->show();
  fade->raise();
  auto* animation = new QVariantAnimation(fade);
  animation->setDuration(ms);
  animation->setStartValue(1.0);
  animation->setEndValue(0.0);
  animation->setEasingCurve(QEasingCurve::InCubic);
  connect(animation, &QVariantAnimation::valueChanged, fade,
          [fade](const QVariant& value) { fade->setOpacity(value.toDouble()); });
  connect(animation, &QVariantAnimation::finished, fade, &QObject::deleteLater);
  animation->start();
}

void ActiveCallView::_crossFadeFrom(const QPixmap& stage) {
  // One stage fade at a time: a new change drops the running one and starts from its own picture.
  if (_fade) _fade->deleteLater();
  auto* fade = new FadingStill(stage, this);
  _fade = fade;
  fade->setGeometry(rect());
  fade->show();
  // Above the tiles but below the header, so that only the stage appears to change.
  fade->stackUnder(_header);
  auto* animation = new QVariantAnimation(fade);
  animation->setDuration(350);
  animation->setStartValue(1.0);
  animation->setEndValue(0.0);
  animation->setEasingCurve(QEasingCurve::InCubic);
  connect(animation, &QVariantAnimation::valueChanged, fade,
          [fade](const QVariant& value) { fade->setOpacity(value.toDouble()); });
  QPointer<ActiveCallView> self(this);
  connect(animation, &QVariantAnimation::finished, fade, [self, fade] {
    // The pointer is cleared only if it still means this still. One that has been replaced must
    // not make isCrossFading() report false while its successor runs.
    if (self && self->_fade == fade) self->_fade = nullptr;
    fade->deleteLater();
  });
  animation->start();
}

bool ActiveCallView::isCompact() const {
  return ActiveCallLayout::isCompact(size(), _textScale, _controller->vm().isGroupCall);
}

// A larger text can tip the view into its compact form, which alters nearly every size, hence the
// full rebuild.
void ActiveCallView::setTextScale(double scale) {
  _textScale = scale;
  _rebuild();
}

// Null when the present row has no such button, which depends on the state of the call.
CallControlButton* ActiveCallView::control(Kind kind) const {
  for (size_t i = 0; i < _kinds.size(); ++i)
    if (_kinds[i] == kind) return _buttons[i];
  return nullptr;
}

// Governs the add button, the rail and the strip kept free at the left of the stage. It takes a
// call with an id that is not blank; an incoming call still ringing does not count, nor does one
// that is over.
bool ActiveCallView::_canShowSidebar() const {
  const CallScreenCallState call = _controller->call();
  if (!call.callId || call.callId->trimmed().isEmpty()) return false;
  return call.phase != CallPhase::idle && call.phase != CallPhase::ended && call.phase != CallPhase::failed &&
         call.phase != CallPhase::ringingIn;
}

void ActiveCallView::_rebuild() {
  const std::vector<ActiveCallControlsModel::Item> items = _controller->controls();
  std::vector<Kind> kinds;
  for (const auto& item : items) kinds.push_back(item.kind);
  // Buttons are replaced only when the sequence of kinds differs. Otherwise they stay, so one
  // being pressed or focused is not lost at each update.
  if (kinds != _kinds) {
    // Deleted later rather than at once, because a rebuild may be running inside the click of one
    // of these very buttons.
    for (CallControlButton* button : _buttons) button->deleteLater();
    _buttons.clear();
    _kinds = kinds;
    for (const auto& item : items) {
      auto* button =
          new CallControlButton(callViewLookOf(item.kind), iconOf(item, _controller->media()), item.caption, this);
      button->setObjectName(QStringLiteral("call_control_%1").arg(int(item.kind)));
      const Kind kind = item.kind;
      connect(button, &QAbstractButton::clicked, this, [this, kind] { _controller->activate(kind); });
      button->show();
      _buttons.push_back(button);
    }
  }
  // The kinds must be stored by now: _syncStatus() compares them and calls back here on a
  // difference, so a stale list would have the two call each other without end. The layout
  // follows, since it measures captions set here.
  _syncStatus();
  _layout();
  update();
}

void ActiveCallView::_syncStatus() {
  // A minimised window paints nothing for the clock; it catches up when shown again.
  if (window() && window()->isMinimized()) {
    // eventFilter() looks at this flag when the window's state changes and makes up for the update
    // that was skipped.
    _statusPending = true;
    return;
  }
  _statusPending = false;
  const CallScreenCallState call = _controller->call();
  const CallScreenMedia& media = _controller->media();
  CallStatusHeader::State state;
  state.video = _controller->vm().isVideoCall;
  state.title = ActiveCallLayout::title(media, call.title);
  state.phase = call.phase;
  state.statusText = call.statusText;
  state.durationText = callDurationText(call.duration);
  // A group has no single face, so the header gets a picture only in a call between two.
  if (!media.isGroupCall) state.avatarUrl = media.peerAvatarUrl;
  state.chips = {CallBadgesModel::encryption(media), CallBadgesModel::mediaProtection(media)};
  for (const auto& chip : CallBadgesModel::transport(media)) state.chips.push_back(chip);
  _header->setState(state);
  const std::vector<ActiveCallControlsModel::Item> items = _controller->controls();
  std::vector<Kind> kinds;
  for (const auto& item : items) kinds.push_back(item.kind);
  // Another row (the invite rang, the call began): the buttons are built anew.
  if (kinds != _kinds) return _rebuild();
  bool relayout = false;
  for (size_t i = 0; i < items.size(); ++i) {
    // Compared before setState() overwrites the old caption. The shared index is sound because the
    // kinds were found equal just above.
    relayout = relayout || _buttons[i]->caption() != items[i].caption;
    _buttons[i]->setState(iconOf(items[i], media), items[i].caption, items[i].active, items[i].loading);
  }
  const bool inviting = _controller->isInvitingParticipants();
  _add->setState(CallIcon::add, QStringLiteral("Добавить участников"), true, inviting);
  const bool sidebar = _canShowSidebar();
  // Visibility is asked relative to this view. While the view itself is hidden isVisible() would
  // be false, and each update would request a needless layout.
  relayout = relayout || sidebar != _add->isVisibleTo(this);
  _add->setVisible(sidebar);
  // A caption of another width ("Отмена", "Завершить") or the sidebar coming or going.
  if (relayout) _layout();
}

// Returns the tile at an index, creating the missing ones along with badge and role so that the
// three vectors keep equal length. Tiles that are not needed are hidden, not removed, so an index
// stays valid for the handlers that captured it.
ParticipantVideoTile* ActiveCallView::_tileAt(size_t index) {
  while (_tiles.size() <= index) {
    auto* tile = new ParticipantVideoTile(_textures, this);
    // New children start on top of their siblings; a tile belongs below the header and the
    // controls.
    tile->lower();
    const size_t at = _tiles.size();
    connect(tile, &ParticipantVideoTile::tapped, this, [this, at] { _tileTapped(at); });
    auto* badge = new CallParticipantBadge(_pulse, _avatars, tile);
    badge->hide();
    connect(badge, &QAbstractButton::clicked, this, [this, at] {
      // The user is looked up at the click, because the same tile shows different people from one
      // layout to the next.
      if (_roles[at].userId) _openActions(*_roles[at].userId, _badges[at]);
    });
    connect(badge, &CallParticipantBadge::menuRequested, this, [this, at] {
      if (_roles[at].userId) _openMenu(*_roles[at].userId, _badges[at]);
    });
    _tiles.push_back(tile);
    _badges.push_back(badge);
    _roles.emplace_back();
  }
  return _tiles[index];
}

// Both video sources are handed over, but the QUIC texture only while that path is active, so an
// old texture id is not passed on after it ends.
ParticipantVideoTile::Inputs ActiveCallView::_ownInputs() const {
  const CallScreenMedia& m = _controller->media();
  ParticipantVideoTile::Inputs in;
  if (m.isQuicVideoActive) in.quicTextureId = m.quicLocalVideoTextureId;
  in.streamTextureId = m.localVideoTextureId;
  in.streamHasEnabledVideo = m.hasLocalStream && m.localStreamHasVideo;
  in.isLocal = true;
  in.displayName = QStringLiteral("Вы");
  in.isMuted = !m.isMicEnabled;
  in.videoEnabled = m.isLocalVideoOn;
  return in;
}

// A peer without a stream leaves the stream fields at their defaults. Thumbnails pass false for
// withQuic and so get only the stream's texture.
ParticipantVideoTile::Inputs ActiveCallView::_peerInputs(const CallScreenParticipant& p, bool showName,
                                                         bool withQuic) const {
  const CallScreenMedia& m = _controller->media();
  ParticipantVideoTile::Inputs in;
  if (withQuic && m.isQuicVideoActive) in.quicTextureId = m.quicRemoteVideoTextureId;
  if (const CallScreenStream* stream = m.streamOf(p.userId)) {
    in.streamTextureId = stream->videoTextureId;
    in.streamHasEnabledVideo = stream->hasEnabledVideo();
  }
  in.displayName = p.displayName;
  in.isMuted = !p.audioEnabled;
  in.videoEnabled = p.videoEnabled;
  in.showName = showName;
  return in;
}

// Layout and dragging both take their numbers from here, so a drag is measured against the same
// margins as the tile's resting place.
ActiveCallLayout::PipInput ActiveCallView::_pipInput() const {
  const ActiveCallLayout::Sizes sizes = ActiveCallLayout::sizes(isCompact());
  ActiveCallLayout::PipInput in;
  in.view = QSizeF(size());
  in.reserve = sizes.pipReserve;
  in.margin = sizes.pipMargin;
  in.hidden = _controller->isPipHidden();
  in.offset = _controller->pipOffset();
  return in;
}

// Negative values count as 0, and an unchanged inset ends here without a new layout.
void ActiveCallView::setTopInset(int inset) {
  inset = std::max(0, inset);
  if (inset == _topInset) return;
  _topInset = inset;
  _layout();
}

// Places everything from the bottom up: the controls first, then the header in the space they
// leave, the sidebar, the stage and the small tile. Later parts use the positions of earlier ones,
// so the order matters.
void ActiveCallView::_layout() {
  const bool compact = isCompact();
  const ActiveCallLayout::Sizes sizes = ActiveCallLayout::sizes(compact);
  CallControlButton::Sizes buttonSizes;
  buttonSizes.size = sizes.buttonSize;
  buttonSizes.iconSize = sizes.iconSize;
  buttonSizes.labelFontSize = sizes.labelFontSize;
  buttonSizes.labelGap = sizes.labelGap;
  double rowWidth = 0;
  double rowHeight = 0;
  for (CallControlButton* button : _buttons) {
    CallControlButton::Sizes own = buttonSizes;
    // Accept, decline and hang up are the buttons with another look than glass, and they share one
    // icon size of their own.
    if (button->look() != Look::glass) own.iconSize = sizes.hangupIconSize;
    button->setSizes(own);
    const QSize hint = button->sizeHint();
    rowWidth += hint.width();
    rowHeight = std::max<double>(rowHeight, hint.height());
  }
  // There is one gap fewer than buttons, and none for an empty row. Three buttons of 80 with a
  // spacing of 20 take 280, so in a view 1000 wide the row starts at 360.
  rowWidth += sizes.spacing * std::max<int>(0, int(_buttons.size()) - 1);
  const double rowTop = height() - sizes.underControls - sizes.verticalPadding - rowHeight;
  double x = (width() - rowWidth) / 2;
  for (CallControlButton* button : _buttons) {
    const QSize hint = button->sizeHint();
    button->setGeometry(int(x), int(rowTop), hint.width(), int(rowHeight));
    x += hint.width() + sizes.spacing;
  }
  const bool video = _controller->vm().isVideoCall;
  const QSize headerHint = _header->sizeHint();
  // Over video the header takes only the height it needs; in a voice call it fills the space down
  // to the controls.
  if (video)
    _header->setGeometry(0, _topInset, width(), headerHint.height());
  else
    _header->setGeometry(0, _topInset, width(), int(rowTop - sizes.verticalPadding) - _topInset);

  const double addSize = sizes.addButton;
  _add->setSizes(bare(addSize, 24));
  const QSize addHint = _add->sizeHint();
  _add->setGeometry(int(sizes.sidebarLeft), int(height() - sizes.sidebarBottom - addHint.height()), addHint.width(),
                    addHint.height());

  // The rail of a group voice call, above the add button.
  const bool rail = _canShowSidebar() && _controller->vm().isGroupCall && !video;
  _rail->setVisible(rail);
  if (rail) {
    _rail->setMarkers(CallParticipantsRail::markersOf(_controller->media()), compact);
    const QSize railHint = _rail->sizeHint();
    const int bottom = _add->geometry().top() - 12;
    // The rail grows upwards from the add button until it meets the upper limit. With its bottom
    // at 488 and a wanted height of 300 it would start at 188; a limit of 200 leaves it 288 high.
    const int top = std::max(int(sizes.sidebarTop), bottom - railHint.height());
    _rail->setGeometry(int(sizes.sidebarLeft), top, railHint.width(), bottom - top);
    _rail->raise();
  }
  _layoutStage(QRectF(rect()), _canShowSidebar() ? sizes.sidebarLeft + sizes.sidebarWidth : 0);
  const bool pip = video && ActiveCallLayout::showsPip(_controller->media());
  const QRectF pipRect = ActiveCallLayout::pipRect(_pipInput());
  // Hiding and restoring glide from the tile's place to the handle's and back.
  const QRect pipBefore = _pip->isVisible() ? _pip->geometry() : _pipRestore->geometry();
  // Read before the visibility changes below, as afterwards nothing would tell whether the tile or
  // its handle had been on screen.
  const bool pipWasShown = _pip->isVisible() || _pipRestore->isVisible();
  const bool pipHidden = _controller->isPipHidden();
  // Hiding and restoring also cross-fade the form that goes into the one that comes.
  QPixmap pipGoing;
  // The outgoing form is captured while it still has its old look and place. Nothing is captured
  // on the first appearance, when no earlier form is known.
  if (pip && pipWasShown && _pipHiddenShown && *_pipHiddenShown != pipHidden && !pipBefore.isEmpty())
    pipGoing = (*_pipHiddenShown ? static_cast<QWidget*>(_pipRestore) : _pip)->grab();
  _pip->setVisible(pip && !pipHidden);
  _pipRestore->setVisible(pip && pipHidden);
  if (!pipGoing.isNull()) {
    delete _pipFade.data();
    _pipFade = new CallPipCrossFade(_controller->clock(), this, pipGoing, pipBefore,
                                    pipHidden ? static_cast<QWidget*>(_pipRestore) : _pip);
  } else if (!pip && _pipFade) {
    delete _pipFade.data();
  }
  // Forgotten when there is no small tile, so that its next appearance is not taken for a switch
  // between tile and handle.
  _pipHiddenShown = pip ? std::optional<bool>(pipHidden) : std::nullopt;
  if (pip && !_controller->isPipHidden()) {
    // The form that comes is first put where the other one stood, and the glide starts from there.
    // If the tile itself was visible, this is its own geometry and changes nothing.
    if (pipWasShown && !pipBefore.isEmpty() && pipBefore != pipRect.toRect()) _pip->setGeometry(pipBefore);
    _glide(_pip, pipRect.toRect());
    const std::vector<CallScreenParticipant> remote = _controller->media().remoteParticipants();
    // Own and peer change places in the tile through a 280 ms cross-fade.
    const bool swapped = _controller->isPipSwapped() && !remote.empty();
    // The picture is taken here because setInputs() below already replaces the content. The
    // remembered value is empty at first, so the first showing does not fade.
    if (_pipSwappedShown && *_pipSwappedShown != swapped && _pip->isVisible() && !_pip->size().isEmpty())
      _fadeOver(_pip, _pip->grab(), 280);
    _pipSwappedShown = swapped;
    CallParticipantBadge::State badge;
    if (swapped) {
      _pip->setInputs(_peerInputs(remote.front(), false, true));
      const CallScreenParticipant& peer = remote.front();
      badge.userId = peer.userId;
      badge.name = peer.displayName;
      badge.avatarUrl = peer.avatarUrl;
      badge.slotId = peer.slotId;
      badge.presence = _controller->media().presenceOf(peer.userId);
      badge.speaking = peer.audioEnabled && !_controller->media().locallyMuted.count(peer.userId) &&
                       _controller->media().speaking.count(peer.userId);
    } else {
      _pip->setInputs(_ownInputs());
      // 0 stands for an own id that is not known yet.
      badge.userId = _controller->media().currentUserId.value_or(0);
      badge.name = QStringLiteral("Вы");
      badge.slotId = _controller->media().currentSlotId.value_or(QString());
      badge.own = true;
    }
    _pipBadge->setState(badge);
    // Kept 4 pixels from the right and upper edges: a button 24 wide in a tile of 160 starts at
    // 132.
    _pipHide->setGeometry(_pip->width() - 4 - _pipHide->sizeHint().width(), 4, _pipHide->sizeHint().width(),
                          _pipHide->sizeHint().height());
    _pip->raise();
  } else if (pip) {
    if (pipWasShown && !pipBefore.isEmpty() && pipBefore != pipRect.toRect()) _pipRestore->setGeometry(pipBefore);
    _glide(_pipRestore, pipRect.toRect());
    _pipRestore->raise();
  }
  if (_persona) {
    const bool persona = !video && _persona->isShown();
    _persona->setVisible(persona);
    if (persona) {
      const QSize hint = _persona->sizeHint();
      // Leaves at least 16 pixels on each side: in a view 360 wide a banner that wants 400 gets
      // 328 and starts at 16.
      const int w = std::min(hint.width(), width() - 32);
      _persona->setGeometry((width() - w) / 2, compact ? 56 : 72, w, hint.height());
      _persona->raise();
    }
  }
  // Comes after the visibility of tiles and rail is settled, since the pulse depends on what can
  // be seen.
  _syncPulse();
  _header->raise();
  // Raised after the header, whose area can overlap them, so that the buttons still receive their
  // clicks.
  for (CallControlButton* button : _buttons) button->raise();
  _add->raise();
}

// Fills the stage with as many tiles as its form needs. The counter is the next free tile; each
// case raises it once a tile is complete, and tiles from there on are hidden at the end.
void ActiveCallView::_layoutStage(const QRectF& area, double sidebar) {
  size_t used = 0;
  const CallScreenMedia& media = _controller->media();
  // A change of form (the own and the peer's full-screen tile count as two) cross-fades.
  const ActiveCallLayout::Stage stage =
      _controller->vm().isVideoCall ? _controller->stage() : ActiveCallLayout::Stage::avatar;
  std::optional<int64_t> single;
  // The user joins the key only for a single peer, so another person filling the screen
  // cross-fades, while someone joining a grid does not.
  if (stage == ActiveCallLayout::Stage::peer && !media.remoteParticipants().empty())
    single = media.remoteParticipants().front().userId;
  const std::pair<int, std::optional<int64_t>> key{int(stage), single};
  // The picture must be taken before the tiles are refilled below. The first layout has no earlier
  // key and therefore does not fade.
  if (_stageKey && *_stageKey != key && isVisible() && !size().isEmpty()) _crossFadeFrom(_stageShot());
  _stageKey = key;
  _layoutPortrait(stage == ActiveCallLayout::Stage::avatar);
  // All badges start hidden and the cases that want them show them again, so a reused tile carries
  // none over from its last role.
  for (CallParticipantBadge* badge : _badges) badge->hide();
  if (_controller->vm().isVideoCall) {
    const std::vector<CallScreenParticipant> remote = media.remoteParticipants();
    switch (_controller->stage()) {
      case ActiveCallLayout::Stage::peer:
        _tileAt(used)->setInputs(_peerInputs(remote.front(), true, true));
        _roles[used] = {remote.front().userId, false};
        _tileAt(used++)->setGeometry(area.toRect());
        break;
      case ActiveCallLayout::Stage::own:
        _tileAt(used)->setInputs(_ownInputs());
        // An empty role has no user, so a tap on the own picture does nothing.
        _roles[used] = {};
        _tileAt(used++)->setGeometry(area.toRect());
        break;
      case ActiveCallLayout::Stage::grid: {
        // The cells keep clear of the sidebar, the top 64 pixels and the bottom 120: a stage of
        // 1000 by 700 with a sidebar of 80 leaves 920 by 516 from the point (80, 64).
        const std::vector<QRectF> cells =
            ActiveCallLayout::gridCells(area.adjusted(sidebar, 64, 0, -120), int(remote.size()));
        for (size_t i = 0; i < remote.size(); ++i) {
          _tileAt(used)->setInputs(_peerInputs(remote[i], true, true));
          _roles[used] = {remote[i].userId, false};
          _placeBadge(used, remote[i], 10);
          _tileAt(used++)->setGeometry(cells[i].toRect());
        }
        break;
      }
      case ActiveCallLayout::Stage::activeSpeaker: {
        const int64_t speaker = _controller->activeSpeaker();
        // Remains the first participant if the speaker is not among the remote ones.
        size_t main = 0;
        for (size_t i = 0; i < remote.size(); ++i)
          if (remote[i].userId == speaker) main = i;
        const auto layout =
            ActiveCallLayout::speakerLayout(area.adjusted(sidebar, 64, 0, -120), int(remote.size()) - 1);
        _tileAt(used)->setInputs(_peerInputs(remote[main], true, true));
        _roles[used] = {remote[main].userId, false};
        _placeBadge(used, remote[main], 12);
        _tileAt(used++)->setGeometry(layout.main.toRect());
        // Counts thumbnails apart from participants, as the main one is skipped: with four people
        // and the second as speaker, participants 0, 2 and 3 take thumbnails 0, 1 and 2.
        size_t thumb = 0;
        for (size_t i = 0; i < remote.size(); ++i) {
          if (i == main) continue;
          ParticipantVideoTile* tile = _tileAt(used);
          // The mark as thumbnail is what makes a tap pin this person instead of opening the
          // actions.
          _roles[used++] = {remote[i].userId, true};
          tile->setInputs(_peerInputs(remote[i], false, false));
          tile->setGeometry(layout.thumbnails[thumb++].toRect());
        }
        break;
      }
      case ActiveCallLayout::Stage::avatar:
        break;
    }
  }
  for (size_t i = 0; i < _tiles.size(); ++i) _tiles[i]->setVisible(i < used);
}

void ActiveCallView::_tileTapped(size_t index) {
  if (index >= _roles.size() || !_roles[index].userId) return;
  const int64_t userId = *_roles[index].userId;
  // A strip thumbnail becomes the speaker at once; a peer's tile opens its actions.
  if (_roles[index].thumbnail) {
    _controller->pinSpeaker(userId);
    return;
  }
  _openActions(userId, _tiles[index]);
}

// The name stays empty if the person is no longer among the participants; the sheet is opened all
// the same.
void ActiveCallView::_openActions(int64_t userId, QWidget* anchor) {
  const CallScreenMedia& media = _controller->media();
  QString name;
  for (const CallScreenParticipant& p : media.participants)
    if (p.userId == userId) name = p.displayName;
  ParticipantActionsSheet::show(window(), QPointer<QWidget>(anchor), _controller->port(), userId, name,
                                media.presenceOf(userId));
}

void ActiveCallView::_openMenu(int64_t userId, QWidget* anchor) {
  const CallScreenMedia& media = _controller->media();
  QString name;
  for (const CallScreenParticipant& p : media.participants)
    if (p.userId == userId) name = p.displayName;
  const std::vector<ActiveCallController::ParticipantMenuItem> items =
      _controller->participantMenuItems(media.presenceOf(userId));
  if (items.empty() || !anchor || !window()) return;
  // The menu's actions can run after the controller is gone, so they hold a guarded pointer and
  // their own copies of id and name.
  QPointer<ActiveCallController> controller(_controller);
  std::vector<GlassMenuItem> menu;
  for (const auto& item : items) {
    GlassMenuItem entry;
    const bool remove = item.kind == ActiveCallController::ParticipantMenuItem::Kind::remove;
    entry.icon = remove ? GlassIcon::personRemove : GlassIcon::phone;
    entry.label = item.label;
    entry.destructive = item.destructive;
    entry.action = [controller, userId, name, remove] {
      if (!controller) return;
      if (remove)
        controller->removeFromMenu(userId, name);
      else
        controller->reinviteFromMenu(userId, name);
    };
    menu.push_back(std::move(entry));
  }
  GlassContextMenu::Options options;
  options.iconOnly = true;
  // The menu is shown inside the window, so the anchor's rectangle is converted to window
  // coordinates.
  const QRectF box(anchor->mapTo(window(), QPoint(0, 0)), anchor->size());
  GlassContextMenu::show(box, window(), std::move(menu), std::move(options));
}

void ActiveCallView::_openRouteMenu() {
  AdaptiveActionSurfaceOptions options;
  options.title = QStringLiteral("Аудиоустройство");
  options.icon = GlassIcon::equalizer;
  options.desktopWidth = 360;
  options.maxHeightFactor = 0.55;
  options.contentPadding = QMargins(16, 8, 16, 16);
  options.desktopMode = AdaptiveActionSurfaceDesktopMode::popover;
  options.anchor = control(ActiveCallControlsModel::Kind::audioRoute);
  // A copy, because the choice comes back as an index into this list. If the devices change while
  // the menu is open, the number still means the row that was clicked.
  const CallScreenMedia media = _controller->media();
  options.builder = [media](std::function<void(const QVariant&)> close) -> QWidget* {
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    for (size_t i = 0; i < media.audioRouteOptions.size(); ++i) {
      const CallAudioDevice& device = media.audioRouteOptions[i];
      const bool selected = media.selectedAudioOutput && media.selectedAudioOutput->id == device.id;
      auto* row = new GlassOutlineButton(
          selected ? QStringLiteral("✓ ") + device.label : device.label, [close, i] { close(QVariant(int(i))); }, list);
      column->addWidget(row);
    }
    return list;
  };
  QPointer<ActiveCallController> controller(_controller);
  const std::vector<CallAudioDevice> devices = media.audioRouteOptions;
  // The lambda captures nothing and receives everything as parameters: the coroutine keeps its
  // parameters across the wait, whereas captures would vanish with the temporary lambda at the end
  // of this statement.
  [](QWidget* window, AdaptiveActionSurfaceOptions options, QPointer<ActiveCallController> controller,
     std::vector<CallAudioDevice> devices) -> QCoro::Task<void> {
    auto showing = showAdaptiveActionSurface(window, std::move(options));
    const std::optional<QVariant> chosen = co_await showing;
    // Closing the menu without a choice ends here, as does a controller destroyed meanwhile.
    if (!controller || !chosen || !chosen->isValid()) co_return;
    const int index = chosen->toInt();
    if (index >= 0 && size_t(index) < devices.size()) controller->chooseAudioRoute(devices[size_t(index)]);
  }(window(), std::move(options), controller, devices);
}

void ActiveCallView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _layout();
}

// Watches two objects: the window, for being minimised and restored, and the small tile, for
// dragging. Events go on to the base class afterwards, so the tile can still recognise its taps.
bool ActiveCallView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window() && watched != this) {
    if (event->type() == QEvent::WindowStateChange) {
      if (_statusPending && !window()->isMinimized()) _syncStatus();
      _syncPulse();
    }
    return QWidget::eventFilter(watched, event);
  }
  if (watched != _pip) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      _dragFrom = static_cast<QMouseEvent*>(event)->globalPosition();
      _dragged = false;
      break;
    case QEvent::MouseMove:
      if (_dragFrom) {
        const QPointF now = static_cast<QMouseEvent*>(event)->globalPosition();
        const QPointF delta = now - *_dragFrom;
        // A small tremble is not a drag: a move of (2, 2) sums to 4 and is ignored, (3, 2) sums to
        // 5 and starts one. Until then the start point stays, so slow movement adds up; afterwards
        // it follows the pointer and each step passes only the newest difference.
        if (_dragged || delta.manhattanLength() > 4) {
          _dragged = true;
          _dragFrom = now;
          _controller->dragPip(_pipInput(), delta);
        }
      }
      break;
    case QEvent::MouseButtonRelease:
      // Ends the hold on animations in _glide(). The drag flag is left alone, since the tap
      // handler may still ask for it.
      _dragFrom.reset();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void ActiveCallView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const GlassStyle& style = glassStyleOf(this);
  // The key carries the size, from which all the gradients are computed, and the style's dark
  // flag.
  const QString key = QStringLiteral("call-backdrop:%1x%2:%3").arg(width()).arg(height()).arg(style.dark);
  _backdrop.paint(p, rect(), key, [this](QPainter& layer) {
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, FixedHues::callBackdropTop());
    fill.setColorAt(1, FixedHues::callBackdropBottom());
    layer.fillRect(QRect(QPoint(0, 0), size()), fill);
    // A soft cyan and violet glow behind the centre, as the glass backdrop of the call.
    QRadialGradient cyan(QPointF(width() * 0.25, height() * 0.3), std::max(width(), height()) * 0.55);
    cyan.setColorAt(0, withAlpha(FixedColors::accentCyan(), 0.16));
    cyan.setColorAt(1, Qt::transparent);
    layer.fillRect(QRect(QPoint(0, 0), size()), cyan);
    // Centre and radius scale with the view: at 1000 by 700 the violet glow sits at (800, 525)
    // with a radius of 500, half the longer side.
    QRadialGradient violet(QPointF(width() * 0.8, height() * 0.75), std::max(width(), height()) * 0.5);
    violet.setColorAt(0, withAlpha(FixedColors::accentViolet(), 0.16));
    violet.setColorAt(1, Qt::transparent);
    layer.fillRect(QRect(QPoint(0, 0), size()), violet);
  });
}

}  // namespace tamrix
