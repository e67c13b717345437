/*
 * Builds the view of one open conversation and keeps it in step with the session behind it.
 * Signals from the controller and the screen state lead into the _sync methods, which push values
 * into the child widgets, and geometry is settled in one place, _layout. Input travels the other
 * way: scrolls, flings and taps are handed to the state, the voice states or the selection. The
 * session outlives the widget, so the constructor attaches the view's asks and the destructor
 * detaches them. Coroutines and callbacks that may run after the widget is gone hold it by
 * QPointer and check it first.
 */
#include "features/conversation/screens/chat_conversation_screen.h"

#include "core/frame_scheduler.h"
#include "design/glass_style.h"
#include "features/chat_list/widgets/chat_picker_dialog.h"
#include "features/composer/controllers/chat_input_bar_state.h"
#include "features/composer/controllers/fluent_emoji_pictures.h"
#include "features/composer/controllers/fluent_emoji_url_builder.h"
#include "features/composer/widgets/attachment_menu_dialog.h"
#include "features/composer/widgets/chat_input_bar.h"
#include "features/composer/widgets/macos_fluent_emoji_picker_panel.h"
#include "features/composer/widgets/plaintext_confirm_dialog.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/links/bot_message_interactions.h"
#include "features/conversation/links/link_preview_pictures.h"
#include "features/conversation/links/link_preview_store.h"
#include "features/conversation/links/message_link_actions.h"
#include "features/conversation/media/reply_document_thumbnails.h"
#include "features/conversation/screen_state/conversation_group_actions.h"
#include "features/conversation/screen_state/conversation_session.h"
#include "features/conversation/screens/conversation_list_source.h"
#include "features/conversation/screens/conversation_sheets.h"
#include "features/conversation/screens/conversation_swipe_layer.h"
#include "features/conversation/screens/selection_toolbar.h"
#include "features/conversation/screens/voice_bubble_states.h"
#include "features/conversation/widgets/chat_background_pattern_overlay.h"
#include "features/conversation/widgets/chat_background_resolver.h"
#include "features/conversation/widgets/media_quality_sheet.h"
#include "features/conversation/widgets/message_list_view.h"
#include "features/conversation/widgets/pulsing_scroll_button.h"
#include "features/conversation/widgets/telegram_sync_banner.h"
#include "features/voice/voice_recorder_service.h"
#include "platform/app_paths.h"
#include "platform/desktop/camera_photo_capture.h"
#include "widgets/avatars/avatar_pictures.h"
#include "widgets/glass/glass_container.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/liquid_glass_background.h"
#include "widgets/qt_video_circle_camera.h"

#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QStandardPaths>

#include <algorithm>

namespace tamrix {

namespace {

// The share of a custom picture that stays visible. setAppearance passes the complement as the
// dim: 1.0 - 0.35 = 0.65.
constexpr double kCustomImageOpacity = 0.35;
// The footer slot's own margins around the composer.
constexpr double kFooterChrome = 28;

// Parameters are taken by value because the coroutine frame must own them: the dialog stays open
// across a suspension, when a caller's references may already be dead. Without a screen the answer
// is a default-constructed result and no dialog opens.
QCoro::Task<PlaintextConfirmResult> askPlaintext(QPointer<QWidget> screen, ChatPolicyMessageType type,
                                                 OutgoingEncryptionDecision decision) {
  if (!screen) co_return PlaintextConfirmResult{};
  auto ask = PlaintextConfirmDialog::ask(screen->window(), ChatInputBarRules::plaintextConfirmTexts(type, decision));
  const PlaintextConfirmResult result = co_await std::move(ask);
  co_return result;
}

// Has no suspension point: getOpenFileNames blocks in its own event loop, so the task is finished
// when the caller gets it. The screen may be destroyed during that loop, and nothing touches it
// afterwards. An empty list means either a cancelled dialog or a missing screen.
QCoro::Task<QStringList> pickFiles(QPointer<QWidget> screen) {
  if (!screen) co_return QStringList();
  co_return QFileDialog::getOpenFileNames(screen->window());
}

// nullopt stands both for a screen that is gone and for a sheet that returned no quality, so
// callers can't tell the two apart.
QCoro::Task<std::optional<MediaAttachmentQuality>> askQuality(QPointer<QWidget> screen, MediaQualitySheetTexts texts) {
  if (!screen) co_return std::nullopt;
  auto sheet = MediaQualitySheet::ask(screen->window(), std::move(texts));
  const std::optional<MediaAttachmentQuality> chosen = co_await std::move(sheet);
  co_return chosen;
}

// The menu's choice starts its action on the composer, not awaited.
QCoro::Task<void> attachFromMenu(QPointer<QWidget> screen, QPointer<ChatInputBarState> composer) {
  if (!screen || !composer) co_return;
  auto menu = AttachmentMenuDialog::ask(screen->window());
  const std::optional<AttachmentMenuDialog::Choice> choice = co_await std::move(menu);
  // The composer is checked a second time because it may have been destroyed while the menu was
  // open.
  if (!choice || !composer) co_return;
  switch (*choice) {
    case AttachmentMenuDialog::Choice::media: {
      // Awaiting keeps this coroutine alive until the picking ends. Location below is a plain call
      // with nothing to wait for.
      auto pick = composer->pickMedia();
      co_await std::move(pick);
      break;
    }
    case AttachmentMenuDialog::Choice::camera: {
      auto shoot = composer->pickCamera();
      co_await std::move(shoot);
      break;
    }
    case AttachmentMenuDialog::Choice::location:
      composer->shareLocation();
      break;
  }
}

}  // namespace

// Collects the callbacks through which the session's parts reach the user. Those that open a
// window capture a QPointer, so an ask made after the screen is gone gets an empty answer instead
// of a dangling parent. The clipboard and the camera need no widget and capture nothing.
ConversationSession::View ChatConversationScreen::_viewAsks() {
  ConversationSession::View view;
  QPointer<QWidget> screen(this);
  view.composer.confirmPlaintext = [screen](ChatPolicyMessageType type, OutgoingEncryptionDecision decision) {
    return askPlaintext(screen, type, std::move(decision));
  };
  view.composer.clipboardText = [] { return QGuiApplication::clipboard()->text(); };
  view.composer.pickFiles = [screen] { return pickFiles(screen); };
  view.composer.takePhoto = [] { return platform::CameraPhotoCapture::takePhoto(); };
  view.composer.selectMediaQuality = [screen](MediaQualitySheetTexts texts) {
    return askQuality(screen, std::move(texts));
  };
  view.selection = _selectionPorts();
  view.files = _fileActionPorts();
  view.gallery = _galleryPorts();
  return view;
}

// The order is: list source, child widgets, session asks, signal connections, then one round of
// _sync calls. That last round is needed because the signals report only later changes, while the
// session may already hold a loaded conversation.
ChatConversationScreen::ChatConversationScreen(ConversationSession& session, Appearance appearance, QWidget* parent)
    : QWidget(parent),
      _session(session),
      _clock(session.state().ports().clock),
      _state(&session.state()),
      _composerState(&session.composer()),
      _appearance(std::move(appearance)) {
  setObjectName(QStringLiteral("ChatConversationScreen"));
  ChatController& controller = session.controller();
  {
    auto source = std::make_unique<ConversationListSource>(controller, *_state);
    // The source's callbacks may capture a bare this because the screen owns the source and takes
    // it off the list in the destructor. An id without a stored revision reads as 0.
    source->textRevision = [this](const QString& id) { return _textRowRevision(id); };
    source->decorateText = [this](MessageBubbleRow& row) {
      _decorateTextRow(row);
      _decorateReplyRow(row);
    };
    // Voice rows draw their bubble once the conversation's voice player is attached.
    _voiceStates = std::make_unique<VoiceBubbleStates>(_state->ports().voicePlayer);
    // A borrowed pointer: the screen owns both the voice states and the source.
    source->voiceStates = _voiceStates.get();
    _source = std::move(source);
  }

  _background = new LiquidGlassBackground(this);
  _body = new QWidget;
  // The body covers the whole background, so it must not fill itself with an opaque colour.
  _body->setAttribute(Qt::WA_TranslucentBackground);
  _background->setChild(_body);
  _list = new MessageListView(_clock, _body);
  _list->setSource(_source.get());
  _connectVoiceBubbles();
  _list->setAvatarPictures(new AvatarPictures(*_state->ports().avatars, _list));
  _list->setDaySeparatorsShown(_appearance.interfaceEffects);
  _button = new PulsingScrollButton(_clock, _state->scrollButtonCount(), _body);
  _button->hide();
  auto* footer = new GlassContainer(_body);
  footer->setCornerRadius(22);
  footer->setPadding(QMargins(20, 0, 20, 0));
  footer->setMargin(QMargins(12, 8, 12, 12));
  _footer = footer;
  _footer->setObjectName(QStringLiteral("composer_slot"));
  // Holds the footer slot only until _buildComposer puts the composer there and clears this
  // pointer.
  _footerText = new GlassText(QString(), 14, 400, [](const GlassStyle& s) {
    QColor c = s.scheme.onSurface;
    c.setAlphaF(0.55f);
    return c;
  });
  footer->setChild(_footerText);
  _selection = &session.selection();
  _fileActions = &session.fileActions();
  _gallery = &session.gallery();
  session.attachView(_viewAsks());
  _buildHeader();
  _toolbar = new SelectionToolbar(_body);
  _toolbar->setObjectName(QStringLiteral("selection_toolbar"));
  _toolbar->hide();
  _telegramBanner = new TelegramSyncBanner(_body);
  _buildGroupActions();
  // The screen takes the keys its rows and list leave, so the selection's shortcuts reach it.
  setFocusPolicy(Qt::StrongFocus);
  _body->installEventFilter(this);
  // Must follow the creation of the background and the list, since it writes to both.
  setAppearance(_appearance);

  connect(&controller, &ChatController::changed, this, &ChatConversationScreen::_syncFromController);
  // _layout comes last because it reads what the syncs may have changed, such as whether the
  // banner is visible.
  connect(_state, &ChatConversationScreenState::changed, this, [this] {
    _syncHeader();
    _syncTelegramBanner();
    _syncFooter();
    _layout();
    // What the rows read of the state may have changed with it (a highlight, names, notes links):
    // the list decorates its shown rows again in its next frame.
    _list->viewport()->update();
  });
  connect(_state, &ChatConversationScreenState::scrollButtonChanged, this, &ChatConversationScreen::_syncScrollButton);
  // The viewport height goes first, so the state already has the current one when the position
  // arrives.
  connect(_list, &MessageListView::scrolled, this, [this](double pixels, double extent) {
    _state->handleViewportExtent(_list->viewport()->height());
    _state->handleScrollPosition(pixels, extent);
  });
  // A touchpad fling near the newest end may ask for an older page, by the state's rule.
  connect(_list, &MessageListView::flingEnded, this,
          [this](double velocity) { _state->handleFlingEnd(velocity, _list->pixels(), _list->viewport()->height()); });
  // Jumps and reply scrolls glide there for as long as the state says, easing out (cubic); the row
  // stays highlighted while the state says so.
  connect(_state, &ChatConversationScreenState::scrollToRequested, _list,
          [this](double pixels, std::chrono::milliseconds duration) {
            _list->animateToPixels(pixels, duration, MotionTokens().easeOutCubic);
          });
  connect(_list, &MessageListView::retryRequested, this, [this] { _state->handleRefresh(); });
  // The button glides to the newest end in 300 ms, easing out.
  connect(_button, &PulsingScrollButton::tapped, this,
          [this] { _list->animateToPixels(0, std::chrono::milliseconds(300)); });
  connect(&controller.selectionRevision(), &RevisionNotifier::valueChanged, this,
          &ChatConversationScreen::_syncSelection);
  connect(_list, &MessageListView::bubbleFileTapped, this, &ChatConversationScreen::_onFileTapped);
  connect(_list, &MessageListView::bubbleMediaTapped, this, &ChatConversationScreen::_onMediaTapped);
  // The class header only forward-declares SelectionToolbar, so its nested Button can't be named
  // in a declaration there. The value travels as an int instead.
  connect(_toolbar, &SelectionToolbar::pressed, this,
          [this](SelectionToolbar::Button b) { _onToolbarButton(static_cast<int>(b)); });

  // The scheduler isn't tied to this widget's lifetime the way a connection with a context object
  // is, so the callback has to check for itself that the screen still exists.
  QPointer<ChatConversationScreen> self(this);
  FrameScheduler::instance().addPostFrameCallback([self] {
    if (self) self->_state->firstFrameShown();
  });
  _connectRowSignals();
  _buildMessageMenus();
  _buildTextRows();
  _buildReplyTiles();
  _buildSwipes();
  // _lastTimelineRevision starts at -1, so a timeline at revision 0 still counts as changed here
  // and the list reads it.
  _syncFromController();
  _syncFooter();
  _syncScrollButton();
  _syncSelection();
  _syncTelegramBanner();
}

ChatConversationScreen::~ChatConversationScreen() {
  _disposeMessageMenus();
  // The conversation outlives its view: its asks answer "dismissed" from now on.
  _session.detachView();
  // Members are destroyed before QWidget deletes its children, so _source dies while the list
  // still exists. Without this call the list would be left with a dangling source.
  _list->setSource(nullptr);
}

// Can be called again at any time. Each call sets the picture, grid, glow and overlay anew, so
// nothing of the previous appearance remains.
void ChatConversationScreen::setAppearance(const Appearance& appearance) {
  _appearance = appearance;
  std::optional<QImage> image;
  if (appearance.backgroundImagePath && QFileInfo::exists(*appearance.backgroundImagePath)) {
    QImage loaded(*appearance.backgroundImagePath);
    // A missing file or one that can't be decoded leaves the image empty, and the preset's
    // background is used instead.
    if (!loaded.isNull()) image = loaded;
  }
  if (_overlay) _overlay->deleteLater();
  _overlay = nullptr;
  if (image) {
    // The picture under all layers, and no overlay.
    _background->setBackgroundImage(*image);
    _background->setImageDim(1.0 - kCustomImageOpacity);
    _background->setShowGrid(true);
    _background->setShowGlow(true);
    _background->setOverlay(nullptr);
  } else {
    const ChatBackgroundConfig config = ChatBackgroundResolver::resolve(appearance.preset);
    // The null image removes a picture set by an earlier appearance.
    _background->setBackgroundImage(QImage());
    _background->setShowGrid(config.showGrid);
    _background->setShowGlow(config.showGlow);
    if (config.overlay != ChatBackgroundOverlayKind::none) _overlay = new ChatBackgroundPatternOverlay(config);
    // Passes null when the preset has no overlay, which also drops the background's pointer to the
    // one scheduled for deletion above.
    _background->setOverlay(_overlay);
  }
  _list->setDaySeparatorsShown(appearance.interfaceEffects);
}

void ChatConversationScreen::_syncFromController() {
  ChatController& controller = _state->controller();
  switch (_state->body()) {
    case ConversationBody::skeletons:
      _list->setMode(MessageListView::Mode::skeletons);
      break;
    case ConversationBody::offline:
      _list->setMode(MessageListView::Mode::offline);
      break;
    case ConversationBody::list:
      _list->setMode(MessageListView::Mode::list);
      break;
  }
  _list->setLoadingMore(controller.isLoadingMore());
  const int revision = controller.timeline().timelineRevision().value();
  // Compares for difference, not growth, so a revision that goes down also reloads. For example,
  // going from -1 to 0 calls timelineChanged, while a second signal still at 0 only repaints the
  // rows.
  if (revision != _lastTimelineRevision) {
    _lastTimelineRevision = revision;
    _list->timelineChanged();
  } else {
    _list->viewport()->update();
  }
  _syncHeader();
  if (_swipe && controller.isSelectionMode()) _swipe->update();
  // Ends in _layout, so a change made by _syncHeader reaches the geometry without another call
  // here.
  _syncScrollButton();
}

void ChatConversationScreen::_syncScrollButton() {
  const bool shows = _state->showsScrollButton();
  const int count = _state->scrollButtonCount();
  _button->setCount(count);
  // The button pulses only with a count above zero and effects on: 3 with effects pulses, 0 or
  // effects off is plain.
  _button->setPlain(count == 0 || !_appearance.interfaceEffects);
  // Visibility is set before _layout, which places the button only while it is visible.
  _button->setVisible(shows);
  _layout();
}

// Null until _buildComposer has run for the first time.
ChatInputBar* ChatConversationScreen::composer() const { return _composer.data(); }

void ChatConversationScreen::_buildComposer(bool readOnly) {
  // The empty optional differs from both true and false, so the first call always builds. Later
  // calls return here unless the read-only state flips, which keeps the existing composer widget
  // through ordinary state changes.
  if (_composerReadOnly == readOnly) return;
  _composerReadOnly = readOnly;
  ChatInputBar::Params params;
  params.isReadOnly = readOnly;
  params.readOnlyHint = _state->readOnlyConversationHint();
  QPointer<ChatConversationScreen> self(this);
  platform::Preferences* preferences = &_session.preferences();
  const std::function<void(QString)> showInfo = _session.notices().info;
  // One fetch of the pictures for every panel the conversation opens.
  auto pictures = std::make_shared<FluentEmojiPictures>(
      QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/fluent_emoji"));
  // Captures no screen: the preferences belong to the session, and the notice function and the
  // shared pictures are held by copy.
  params.makeEmojiPanel = [preferences, showInfo, pictures](std::function<void(QString)> onSelected,
                                                            std::function<void()> onClose) {
    MacosFluentEmojiPickerPanel::Params panel{std::move(onSelected), std::move(onClose),
                                              ChatInputBarState::kEmojiPanelHeight};
    MacosFluentEmojiPickerPanel::Services services{
        *preferences, QString::fromLatin1(FluentEmojiUrlBuilder::kDefaultBaseUrl), pictures};
    services.showInfo = showInfo;
    return static_cast<QWidget*>(new MacosFluentEmojiPickerPanel(std::move(panel), std::move(services)));
  };
  QPointer<QWidget> screen(this);
  params.showAttachmentMenu = [screen](ChatInputBarState* composer) {
    // Dropping the task doesn't cancel it: a QCoro coroutine starts at once and runs on after its
    // Task object is destroyed.
    auto menu = attachFromMenu(screen, QPointer<ChatInputBarState>(composer));
    Q_UNUSED(menu);
  };
  params.onFooterHeightChanged = [self](double height) {
    // The composer reports only its own height, and the slot adds its margins: 56 becomes 56 + 28
    // = 84. A new layout follows only when the state returns true.
    if (self && self->_state->handleFooterHeightChanged(height + kFooterChrome)) self->_layout();
  };
  {
    const std::function<VoiceRecorderService*()> recorder = _state->ports().voiceRecorder;
    params.voiceRecorder = recorder;
    // Video circles go with voice: the same chat services send them.
    params.circleRecorder.clock = &_clock;
    params.circleRecorder.permissions = _state->ports().permissions;
    const QString tempDir = platform::AppPaths::privateTempDir();
    params.circleRecorder.tempDir = tempDir;
    // Each call makes a new camera owned by the caller. The folder is captured by value, so the
    // factory doesn't depend on the screen.
    params.circleRecorder.camera = [tempDir]() -> std::unique_ptr<VideoCircleCamera> {
      return std::make_unique<QtVideoCircleCamera>(tempDir);
    };
  }
  // A read-only composer gets no state object, only the hint in its params.
  _composer = new ChatInputBar(readOnly ? nullptr : _composerState, params);
  _footerText = nullptr;
  // The cast holds because the constructor stores a GlassContainer in _footer.
  static_cast<GlassContainer*>(_footer)->setChild(_composer);
}

void ChatConversationScreen::_connectVoiceBubbles() {
  if (!_voiceStates) return;
  QPointer<QWidget> viewport(_list->viewport());
  connect(_voiceStates.get(), &VoiceBubbleStates::changed, this, [viewport] {
    if (viewport) viewport->update();
  });
  connect(_list, &MessageListView::bubbleVoiceTapped, this, [this](const QString& id) {
    const Message* message = _messageById(id);
    // The row may have left the timeline between the paint and the tap.
    if (!message) return;
    // The refresh callback is handed over and may run later, so it checks the controller when it
    // is called.
    QPointer<ChatController> controller(&_state->controller());
    // A message without its keys is read again; the newest page brings them.
    auto refresh = [controller] {
      if (!controller) return;
      auto latest = controller->refreshLatest();
      Q_UNUSED(latest);
    };
    _voiceStates->tap(*message, _state->isMine(*message), refresh, _session.notices().error);
  });
}

void ChatConversationScreen::_syncFooter() {
  // With a composer state the text branch below is never reached, which matters because
  // _buildComposer has set _footerText to null.
  if (_composerState) {
    _buildComposer(_state->isReadOnlyConversation());
    _layout();
    return;
  }
  // The composer's slot: until the composer exists, the read-only hint or a plain placeholder.
  _footerText->setText(_state->isReadOnlyConversation() ? _state->readOnlyConversationHint()
                                                        : QStringLiteral("Сообщение"));
  _layout();
}

bool ChatConversationScreen::eventFilter(QObject* watched, QEvent* event) {
  // _layout measures the body, whose size is set by the background and not by this widget, so its
  // resizes are watched separately. The event is still passed on.
  if (watched == _body && event->type() == QEvent::Resize) _layout();
  return QWidget::eventFilter(watched, event);
}

void ChatConversationScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _background->setGeometry(rect());
  _layout();
}

// Places every layer by hand. Later raise() calls end up on top, so the order of the blocks is the
// stacking order, and moving one changes what covers what.
void ChatConversationScreen::_layout() {
  // Before the body has been given a size its rect is empty, and the screen's own rect stands in
  // for it.
  const QRect area = _body->rect().isEmpty() ? rect() : _body->rect();
  const double footer = _state->footerHeight();
  // The list fills the whole area, even behind the footer. The insets below keep its content
  // clear: a footer of 84 gives a bottom inset of 84 + 12 = 96.
  _list->setGeometry(area);
  if (_swipe) {
    _swipe->setGeometry(area);
    _swipe->raise();
  }
  _layoutHeader(area);
  // Nothing hides under the header or the composer.
  _list->setContentInsets(_listTopInset(), footer + 12);
  _footer->setGeometry(0, area.height() - int(footer), area.width(), int(footer));
  if (_telegramBanner->vm().visible) {
    // Below the header, over the top of the list.
    const int top = int(_state->params().embedded ? _state->params().embeddedTopInset : 64) + 8;
    _telegramBanner->setGeometry(12, top, area.width() - 24, _telegramBanner->preferredHeight());
    _telegramBanner->raise();
  }
  // Lies inside the footer's slot, 8 below its top edge: at height 600 with a footer of 84, y is
  // 600 - 84 + 8 = 524.
  _toolbar->setGeometry(12, area.height() - int(footer) + 8, area.width() - 24, SelectionToolbar::kHeight);
  _toolbar->raise();
  if (_button->isVisible()) {
    const QSize hint = _button->sizeHint();
    // Centred, with its lower edge 12 above the footer. In an 800 by 600 area with a footer of 84,
    // a 48 by 48 button lands at x 376 and y 600 - 84 - 12 - 48 = 456.
    _button->setGeometry((area.width() - hint.width()) / 2, area.height() - int(footer) - 12 - hint.height(),
                         hint.width(), hint.height());
    _button->raise();
  }
  _footer->raise();
  // A back swipe under way stays over everything it slides.
  if (_swipe && _swipe->backOffset() > 0) _swipe->raise();
}

}  // namespace tamrix
