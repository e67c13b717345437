#pragma once

#include "features/calls/controllers/call_screen_controller.h"
#include "features/calls/screens/history/call_history_screen.h"
#include "services/media/media_image_loader.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QStackedLayout;
class QVariantAnimation;

namespace tamrix {

namespace platform {
class VideoTextureRegistry;
}

class ActiveCallView;
class AvatarCacheService;
class Clock;
class DerureruNavBar;
class LiquidGlassBackground;
class RecentSearchHistory;
class VoicePersonaService;
class SearchableGlassAppBar;

// The call screen in its two forms: the page of `/call` (its own glass bar "Звонки" with the
// search over calls and the missed-only switch, the animated background and the navigation bar
// of the main tabs) and the calls tab of the main screen, whose header owns those. Either shows
// the call history or the call side, as its controller decides.
class CallScreen : public QWidget {
  Q_OBJECT
public:
  struct Options {
    // The header's account avatar and theme toggle; none leaves the bar without them.
    std::function<QWidget*(QWidget* parent)> headerActions;
    RecentSearchHistory* searchHistory = nullptr;
    // The call's pictures, and the chat side of the reply to an incoming call.
    platform::VideoTextureRegistry* textures = nullptr;
    // The voice effect a voice call's banner tells of.
    VoicePersonaService* personas = nullptr;
    // The participants' pictures (required).
    AvatarCacheService* avatars = nullptr;
    // The picture behind a call without video (required).
    std::optional<MediaImageLoader> portraits;
    std::function<QCoro::Task<void>(int64_t chatId, QString text)> sendMessage;
    std::function<void(int64_t chatId, QString title, QString type)> openChat;
  };

  // Takes `controller` and `history` as its children.
  CallScreen(CallScreenController* controller, CallHistoryScreen* history, Options options, Clock& clock,
             QWidget* parent = nullptr);

  CallScreenController* controller() const { return _controller; }
  CallHistoryScreen* history() const { return _history; }
  ActiveCallView* callView() const { return _callView; }
  bool showsCallView() const;
  // Stand-alone form only (null in the calls tab); the filter is the missed-only switch's holder.
  SearchableGlassAppBar* appBar() const { return _bar; }
  DerureruNavBar* navBar() const { return _nav; }
  QWidget* filterToggle() const { return _filter; }
  // The calls tab's filters, as the main screen's header gives them.
  void setHistoryInputs(const CallHistoryScreen::Inputs& inputs);

protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  void _sync();
  void _buildBar();
  void _refreshFilter();
  void _fadeIn(QWidget* page);

  CallScreenController* _controller;
  CallHistoryScreen* _history;
  Options _options;
  Clock& _clock;
  QStackedLayout* _pages = nullptr;
  ActiveCallView* _callView = nullptr;
  LiquidGlassBackground* _background = nullptr;
  SearchableGlassAppBar* _bar = nullptr;
  DerureruNavBar* _nav = nullptr;
  QPointer<QWidget> _filter;
  QPointer<QWidget> _headerActions;
  std::optional<std::pair<bool, int>> _filterShown;
  bool _firstShow = true;
  QVariantAnimation* _fade = nullptr;
  std::shared_ptr<QPointer<QWidget>> _windowRef = std::make_shared<QPointer<QWidget>>();
};

}  // namespace tamrix
