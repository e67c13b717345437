// The open conversation's rows and header: the actions each row gets, the reply scroll, retry,
// single forward, the source chat of a notes entry, and the header's own state.
#include "core/await_within.h"
#include "core/clock.h"
#include "features/conversation/screen_state/chat_conversation_screen_state.h"
#include "features/conversation/screen_state/conversation_note_links.h"
#include "features/conversation/screen_state/message_bubble_builder.h"
#include "logging/logger.h"
#include "services/keys/contact_keys_service.h"
#include "services/notifications/app_notification_service.h"
#include "utils/map_readers.h"

#include <algorithm>
#include <exception>

namespace tamrix {

namespace {

// The accent of the notes marker until the notes come with their own colours.
const QColor kNoteAccent(0x00, 0xD9, 0xFF);

}  // namespace

// Returns nullptr once the screen is disposed, so callers have to handle a missing module. The
// port is called without a check and must be set.
VoiceComposeModule* ChatConversationScreenState::ensureVoiceModule() const {
  if (_isDisposed) return nullptr;
  return _ports.ensureVoice();
}

// While the chat type is still unknown the optional is empty, the comparison is false, and the
// conversation counts as an ordinary one.
bool ChatConversationScreenState::isNotesConversation() const { return effectiveChatType() == QStringLiteral("notes"); }

// The postgres id wins whenever it is present; the numeric id is only the fallback. With neither,
// the result is empty. Header peer lookup uses the numeric id directly, so the two must not be
// swapped for each other.
std::optional<int64_t> ChatConversationScreenState::_reactionUserId() const {
  return _ports.postgresUserId ? _ports.postgresUserId : _ports.numericUserId;
}

// Gathers the screen state a row depends on. buildMessageBubble and rowDecoration both go through
// here, so a drawn row and its offered actions rest on the same facts. Inside the notes
// conversation the caller's savedToNotes is used even when note links exist.
MessageRowContext ChatConversationScreenState::_rowContext(const Message& message, double maxWidth,
                                                           bool savedToNotes) const {
  MessageRowContext context;
  context.isMine = isMine(message);
  context.currentUserId = _reactionUserId();
  // With the notes chat service the links decide; the caller's flag stands in without one.
  context.isSavedToNotes = _noteLinks && !isNotesConversation() ? _noteLinks->isSaved(message) : savedToNotes;
  context.maxWidth = maxWidth;
  context.selectionMode = _controller.isSelectionMode();
  // Outside selection mode a row is never marked selected, whatever the controller still holds in
  // its selection.
  context.isSelected = context.selectionMode && _controller.isMessageSelected(message);
  context.isNotesChat = isNotesConversation();
  context.highlightedKey = _highlightedMessageKey;
  context.contactsMap = _contactsMap;
  context.noteAccentColor = _noteLinks ? ConversationNoteLinks::accentFor(message) : kNoteAccent;
  return context;
}

// Builds the handlers on first use and returns the cached set afterwards. Note links, the remove
// and file callbacks, and call availability are read at that moment, so a later change to them is
// not seen while _handlers holds a value. The returned reference points into that cache.
const MessageRowHandlers& ChatConversationScreenState::_rowHandlers() {
  if (_handlers) return *_handlers;
  // The lambdas hold guarded pointers instead of a bare this, because rows can keep copies of them
  // longer than the screen or controller lives. A late tap then finds null and does nothing.
  QPointer<ChatConversationScreenState> self(this);
  QPointer<ChatController> controller(&_controller);
  MessageRowHandlers handlers;
  handlers.reply = [controller](const Message& m) {
    if (controller) controller->setReplyingTo(m);
  };
  handlers.edit = [controller](const Message& m) {
    if (controller) controller->setEditing(m);
  };
  handlers.toggleSelection = [controller](const Message& m) {
    if (controller) controller->toggleSelection(m);
  };
  handlers.startSelection = [controller](const Message& m) {
    if (controller) controller->startSelection(m);
  };
  handlers.retry = [self](const Message& m) {
    if (self) self->retryFailedMessage(m);
  };
  handlers.addReaction = [controller](const Message& m, const QString& emoji) {
    if (controller) controller->addReaction(m, emoji);
  };
  handlers.removeReaction = [controller](const Message& m, const QString& emoji) {
    if (controller) controller->removeReaction(m, emoji);
  };
  handlers.cancelUpload = [controller](const Message& m) {
    if (controller) controller->fileSender().cancelUpload(m);
  };
  // Set only when note links exist. The entry otherwise stays unset, and code that calls handlers
  // has to ask first whether the action is offered.
  if (_noteLinks) {
    QPointer<ConversationNoteLinks> notes(_noteLinks.get());
    handlers.toggleNotes = [notes](const Message& m) {
      if (notes) notes->toggle(m);
    };
  }
  handlers.forward = [self](const Message& m) {
    if (self) self->handleForward(m);
  };
  handlers.openInSourceChat = [self](const Message& m) {
    if (self) self->openForwardSourceChat(m);
  };
  handlers.senderTap = [self](const Message& m) {
    if (self && !self->_isDisposed) Q_EMIT self->senderProfileRequested(m);
  };
  handlers.scrollToReply = [self](const std::optional<QString>& uuid, int64_t id) {
    if (self) self->scrollToReplyMessage(uuid, id);
  };
  handlers.prepareVoice = [self](const Message&, const VoiceMessageModel& model) {
    if (self && !self->_isDisposed) self->_ports.prepareVoice(model);
  };
  // Both callbacks are copied as they stand, set or not; nothing here supplies a default.
  handlers.remove = _rowRemove;
  handlers.fileAction = _rowFileAction;
  // Without calls there is no startCall handler, which is why callBackFromRow checks the offer
  // before it calls one.
  if (callsAvailable()) {
    handlers.startCall = [self](bool video) {
      if (self) self->startCall(video);
    };
  }
  _handlers = std::move(handlers);
  return *_handlers;
}

MessageBubble ChatConversationScreenState::buildMessageBubble(const Message& message, double maxWidth,
                                                              bool savedToNotes) {
  MessageRowContext context = _rowContext(message, maxWidth, savedToNotes);
  // Only a voice row needs the player, so a conversation without one attaches no voice services.
  if (message.type == MessageType::voice && !_isDisposed && _ports.voicePlayer)
    context.voicePlayer = _ports.voicePlayer();
  MessageBubble bubble = MessageBubbleBuilder::build(message, context, _rowHandlers());
  // The quote follows the quoted message: its edits, and its deletion for everyone.
  bubble.replyToMessage = _controller.timeline().currentReplyPreview(message);
  return bubble;
}

// The light counterpart of buildMessageBubble: same context, same handlers and same reply preview,
// but no voice player is attached. The row-action methods use it to learn what a row allows
// without building the bubble.
MessageRowDecoration ChatConversationScreenState::rowDecoration(const Message& message, double maxWidth,
                                                                bool savedToNotes) {
  MessageRowDecoration row = MessageBubbleBuilder::decorate(message, _rowContext(message, maxWidth, savedToNotes),
                                                            MessageBubbleBuilder::offeredBy(_rowHandlers()));
  row.replyToMessage = _controller.timeline().currentReplyPreview(message);
  return row;
}

// A linear search by stable id, giving nullptr when the message is no longer listed. The pointer
// is for immediate use: copy the message before calling anything that may change the timeline.
const Message* ChatConversationScreenState::_listedMessage(const QString& stableId) const {
  for (const Message& message : _controller.timeline().messages())
    if (message.stableMessageId() == stableId) return &message;
  return nullptr;
}

bool ChatConversationScreenState::rowOffers(const QString& stableId, MessageRowAction action) {
  const Message* message = _listedMessage(stableId);
  // The width is 0 because only the offered actions are read here, not the layout. The null check
  // comes first, since rowDecoration dereferences the message.
  return message && !_isDisposed && rowDecoration(*message, 0).offers(action);
}

// Runs an action by id, checking the offer again at the moment of the tap, since the row may have
// changed since it was drawn. True means the handler was called, not that the work succeeded:
// retry and forward go on asynchronously.
bool ChatConversationScreenState::runRowAction(const QString& stableId, MessageRowAction action) {
  const Message* listed = _listedMessage(stableId);
  if (!listed || _isDisposed) return false;
  // A copy: the action may change the list under it.
  const Message message = *listed;
  const MessageRowDecoration row = rowDecoration(message, 0);
  // This check guards the switch below, where handlers are called without testing whether they are
  // set. An action may be offered only if its handler exists.
  if (!row.offers(action)) return false;
  const MessageRowHandlers& h = _rowHandlers();
  using A = MessageRowAction;
  switch (action) {
    case A::reply:
      h.reply(message);
      return true;
    case A::edit:
      h.edit(message);
      return true;
    case A::remove:
      h.remove(message);
      return true;
    case A::toggleSelection:
      h.toggleSelection(message);
      return true;
    case A::retry:
      h.retry(message);
      return true;
    case A::forward:
      h.forward(message);
      return true;
    case A::toggleNotes:
      h.toggleNotes(message);
      return true;
    case A::openInSourceChat:
      h.openInSourceChat(message);
      return true;
    case A::avatarTap:
      h.senderTap(message);
      return true;
    case A::replyTap:
      // The quote as the row shows it; a row without one has nothing to scroll to.
      if (!row.replyToMessage) return false;
      h.scrollToReply(row.replyToMessage->uuid, row.replyToMessage->id);
      return true;
    case A::select:
      h.startSelection(message);
      return true;
    case A::cancelUpload:
      h.cancelUpload(message);
      return true;
    case A::reaction:
    case A::prepareVoice:
    case A::fileAction:
    case A::openMedia:
    case A::callBack:
      break;
  }
  // These take a value: their own entries carry them out.
  return false;
}

// A reaction works as a toggle. With the user's own reaction already on the message, choosing the
// same emoji takes the removal branch; otherwise it is added. The decision uses the user id from
// the row's context, so it matches what the row shows.
bool ChatConversationScreenState::chooseRowReaction(const QString& stableId, const QString& emoji) {
  const Message* listed = _listedMessage(stableId);
  if (!listed || _isDisposed) return false;
  const Message message = *listed;
  const MessageRowDecoration row = rowDecoration(message, 0);
  if (!row.offers(MessageRowAction::reaction)) return false;
  const MessageRowHandlers& h = _rowHandlers();
  if (MessageBubbleBuilder::removesReaction(message, row.currentUserId, emoji)) {
    h.removeReaction(message, emoji);
  } else {
    h.addReaction(message, emoji);
  }
  return true;
}

// The offer check has to come first: startCall is left unset when calls are unavailable. Returning
// true says the call was requested, not connected.
bool ChatConversationScreenState::callBackFromRow(const QString& stableId, bool video) {
  if (!rowOffers(stableId, MessageRowAction::callBack)) return false;
  _rowHandlers().startCall(video);
  return true;
}

// Does nothing outside selection mode. A tap then either extends the selection from the anchor or
// toggles the single message.
void ChatConversationScreenState::handleSelectionTap(const Message& message, bool shiftHeld) {
  if (_isDisposed || !_controller.isSelectionMode()) return;
  const auto& anchor = _controller.selectionAnchor();
  // tapSelectsRange must answer false when there is no anchor, because the next line dereferences
  // it.
  if (MessageBubbleBuilder::tapSelectsRange(shiftHeld, anchor.has_value())) {
    // Copied before the call, so the range keeps its starting message even if selectRange moves
    // the controller's anchor.
    const Message first = *anchor;
    _controller.selectRange(first, message);
    return;
  }
  _controller.toggleSelection(message);
}

// Finds the quoted message, asks the view to scroll to an estimated offset and highlights the row.
// It returns false, with no scroll and no highlight, when the message is not in the loaded
// timeline or no scroll extent has been reported yet.
bool ChatConversationScreenState::scrollToReplyMessage(const std::optional<QString>& uuid, int64_t id) {
  if (_isDisposed) return false;
  const auto messages = _controller.timeline().messages();
  int index = -1;
  for (int k = 0; k < messages.size(); ++k) {
    const Message& m = messages.at(k);
    // Either identifier is enough, and the first match in list order wins. An absent uuid is never
    // compared, so two messages without one do not match each other.
    if ((uuid && m.uuid == uuid) || m.id == id) {
      index = k;
      break;
    }
  }
  if (index < 0 || !_lastMaxExtent) return false;
  // Offsets count from the end of the list. With 10 messages, index 9 gives 0 and index 7 gives
  // two row estimates. The inner max keeps the upper bound from falling below 0, which std::clamp
  // does not permit.
  const double target =
      std::clamp((messages.size() - index - 1) * kReplyRowEstimate, 0.0, std::max(0.0, *_lastMaxExtent));
  Q_EMIT scrollToRequested(target, kReplyScrollDuration);
  // The highlight key is the uuid when the caller gave one, otherwise the id as text, even if the
  // row was matched by its id.
  const QString key = uuid ? *uuid : QString::number(id);
  _setStateSafe([this, key] { _highlightedMessageKey = key; });
  // Each jump clears the highlight 2 s later, whichever highlight stands by then.
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(true);
  // The timers are independent. After jumps at 0 s and 1.5 s, the first timer clears the second
  // highlight at 2 s, half a second after it appeared. Each timer deletes itself once it fires.
  connect(timer, &ClockTimer::timeout, this, [this, timer] {
    timer->deleteLater();
    if (_isDisposed) return;
    _setStateSafe([this] { _highlightedMessageKey.reset(); });
  });
  timer->start(kReplyHighlight);
  return true;
}

// Offers the message to the composer's retry for its type first. Voice and file retries may
// decline by returning false, and the message then goes to the plain sender; a text retry is
// final. Types without a composer retry go straight to the sender.
QCoro::Task<void> ChatConversationScreenState::retryFailedMessage(Message message) {
  QPointer<ChatController> controller(&_controller);
  if (!controller) co_return;
  // Copied into the coroutine frame so that nothing after a co_await has to read a member; the
  // screen may be gone by then.
  const ComposerRetries composer = _composerRetries;
  const bool fileRow =
      message.type == MessageType::file || message.type == MessageType::image || message.type == MessageType::video;
  if (message.type == MessageType::voice && composer.voice) {
    auto retrying = composer.voice(message);
    const bool handled = co_await std::move(retrying);
    // The controller is checked again because it can be destroyed during the wait. A handled
    // message must stop here, or it would be sent a second time below.
    if (handled || !controller) co_return;
  } else if (fileRow && composer.attachment) {
    auto retrying = composer.attachment(message);
    const bool handled = co_await std::move(retrying);
    if (handled || !controller) co_return;
  } else if (message.type == MessageType::text && composer.text) {
    // The text passes the same question as a new one; refused, the row stays failed.
    auto retrying = composer.text(std::move(message));
    co_await std::move(retrying);
    co_return;
  }
  auto retrying = controller->sender().retry(std::move(message));
  co_await std::move(retrying);
}

// Passes a guarded pointer on, so the coroutine can notice after each wait that the screen has
// gone. The message travels by value for the same reason.
QCoro::Task<void> ChatConversationScreenState::handleForward(Message message) {
  return _forward(QPointer<ChatConversationScreenState>(this), std::move(message));
}

QCoro::Task<void> ChatConversationScreenState::_forward(QPointer<ChatConversationScreenState> self, Message message) {
  if (!self || self->_isDisposed) co_return;
  if (message.type == MessageType::call) {
    AppNotificationService::error(QStringLiteral("Сообщения о звонках нельзя пересылать"));
    co_return;
  }
  if (!self->_ports.pickTargetChatId) co_return;
  // A copy of the callback, so it stays alive while the picker is open even if the screen and its
  // ports are destroyed.
  auto picker = self->_ports.pickTargetChatId;
  auto picking = picker();
  const std::optional<int64_t> target = co_await picking;
  // An empty target means no chat was picked; the forward ends before any loading notice is shown.
  if (!self || self->_isDisposed || !target) co_return;
  AppNotificationService::loading(QStringLiteral("Пересылка..."));
  QPointer<ChatController> controller(&self->_controller);
  try {
    // Thrown into the catch below so that the loading notice is dismissed on this path too.
    if (!controller) throw std::runtime_error("no conversation");
    auto forwarding = controller->forwardSingleMessage(message, *target);
    const std::optional<QString> failure = co_await forwarding;
    // Dismissed before the disposal check: the notice does not belong to the screen and would
    // otherwise stay up after the user leaves. Only the result message is withheld then.
    AppNotificationService::dismiss();
    if (!self || self->_isDisposed) co_return;
    // The optional carries the error text, so an empty one means success.
    if (failure) {
      AppNotificationService::error(*failure);
    } else {
      AppNotificationService::success(QStringLiteral("Переслано"));
    }
  } catch (const std::exception& e) {
    AppNotificationService::dismiss();
    if (self && !self->_isDisposed) {
      AppNotificationService::error(QStringLiteral("Ошибка пересылки: ") + QString::fromUtf8(e.what()));
    }
  }
}

QCoro::Task<void> ChatConversationScreenState::openForwardSourceChat(Message message) {
  return _openSource(QPointer<ChatConversationScreenState>(this), std::move(message));
}

// Opens the chat a message was forwarded from. The server is asked only for a title; if it is
// absent, unreachable, failing or returns a blank title, the default one is used and the chat
// still opens.
QCoro::Task<void> ChatConversationScreenState::_openSource(QPointer<ChatConversationScreenState> self,
                                                           Message message) {
  if (!self || self->_isDisposed) co_return;
  // A missing, zero or negative source id leads nowhere, so the tap is ignored.
  if (!message.forwardedFromChatId || *message.forwardedFromChatId <= 0) co_return;
  const int64_t chatId = *message.forwardedFromChatId;
  QString title = QStringLiteral("Чат");
  // The local shared_ptr keeps the server alive through the await, whatever happens to the
  // screen's ports meanwhile.
  if (std::shared_ptr<ConversationServer> server = self->_ports.server; server && server->reachable()) {
    try {
      auto getting = server->chat(chatId);
      const Json chat = co_await getting;
      const auto text = mapread::textForm(mapread::present(chat, "title"));
      if (text && !text->trimmed().isEmpty()) title = text->trimmed();
    } catch (...) {
      // The title never blocks the way to the chat.
    }
  }
  if (!self || self->_isDisposed) co_return;
  // The source message id is optional; without it an empty string is passed along with the chat.
  self->_ports.openChat(chatId, title, message.forwardedFromMessageId.value_or(QString()).trimmed());
}

// --- profiles -----------------------------------------------------------------------------------

QCoro::Task<std::optional<ProfileSheetVM>> ChatConversationScreenState::senderProfileSheet(Message message) {
  // The sender's profile is derived from the current member list before any waiting starts; only
  // the contact key lookup that follows is asynchronous.
  return profileSheetFor(ProfileSource::sender,
                         ConversationProfileRules::senderProfile(message, _controller.chatMembers().members()));
}

QCoro::Task<std::optional<ProfileSheetVM>> ChatConversationScreenState::profileSheetFor(ProfileSource source,
                                                                                        Json profile) {
  return _profileSheet(QPointer<ChatConversationScreenState>(this), source, std::move(profile));
}

QCoro::Task<std::optional<ProfileSheetVM>> ChatConversationScreenState::_profileSheet(
    QPointer<ChatConversationScreenState> self, ProfileSource source, Json profile) {
  if (!self || self->_isDisposed) co_return std::nullopt;
  ProfileSheetVM vm;
  // Facts are derived before the profile is moved into the view model on the next line; swapping
  // the two would read a moved-from object.
  vm.facts = ConversationProfileRules::derive(source, profile, self->_title);
  vm.profile = std::move(profile);
  std::optional<ContactPublicKey> key;
  // Without a user id there is nothing to look up, and the sheet is still returned, just without a
  // QR key.
  if (vm.facts.userId) {
    auto looking = self->_ports.contactKeys->getContactPublicKey(*vm.facts.userId);
    key = co_await looking;
  }
  if (!self || self->_isDisposed) co_return std::nullopt;
  // A key that was found is not enough: it has to pass qrAllowed together with the slot id before
  // the sheet may show it.
  if (key && ConversationProfileRules::qrAllowed(key->publicKey, vm.facts.slotId)) vm.qrKey = key;
  if (self->_ports.startCallNavigation) {
    vm.callRequest = ConversationProfileRules::callRequest(self->_params.chatId, self->_title, vm.facts);
  }
  co_return vm;
}

void ChatConversationScreenState::startCallNavigation(const Json& request) {
  // A null request is dropped here. Since _profileSheet fills callRequest only when the navigation
  // port is set, a sheet can arrive without one.
  if (_isDisposed || !_ports.startCallNavigation || request.is_null()) return;
  _ports.startCallNavigation(QStringLiteral("stack"), request);
}

// --- calls --------------------------------------------------------------------------------------

QCoro::Task<void> ChatConversationScreenState::startCall(bool withVideo) {
  return _startCall(QPointer<ChatConversationScreenState>(this), withVideo);
}

QCoro::Task<void> ChatConversationScreenState::_startCall(QPointer<ChatConversationScreenState> self, bool withVideo) {
  // The flag lets one start run at a time. It is raised before the first co_await, so a second tap
  // during preparation or dialling returns here.
  if (!self || self->_isDisposed || self->_isStartingCall || !self->_ports.startCallFromChat) co_return;
  self->_isStartingCall = true;
  try {
    const Json& members = self->_controller.chatMembers().members();
    // Only these booleans are carried over the wait. The member list itself is read again for the
    // call, so whatever the reload brought in is used.
    const bool noMembers = !members.is_array() || members.empty();
    const bool unknownType = !self->effectiveChatType().has_value();
    if (noMembers || unknownType) {
      try {
        // Captures the guarded pointer, since this work may still be running after the time limit
        // has passed or the screen has closed.
        std::function<QCoro::Task<bool>()> prepare = [self, noMembers, unknownType]() -> QCoro::Task<bool> {
          QPointer<ChatController> controller(self ? &self->_controller : nullptr);
          std::optional<QCoro::Task<void>> reloading, fetching;
          // Both tasks are created before either is awaited. QCoro tasks start eagerly, so the
          // reload and the fetch overlap and share the time limit instead of adding up.
          if (noMembers && controller) reloading.emplace(controller->chatMembers().reload(true));
          if (unknownType && self) fetching.emplace(self->fetchChatMetaBestEffort(true));
          if (reloading) co_await *reloading;
          if (fetching) co_await *fetching;
          co_return true;
        };
        auto waiting = awaitWithin<bool>(self->_clock, kCallPrepareLimit, std::move(prepare));
        const std::optional<bool> done = co_await waiting;
        // An empty optional means the limit ran out. Throwing sends it through the same log path
        // as a failed reload, and the call goes on with whatever members and type are known.
        if (!done) throw std::runtime_error("TimeoutException");
      } catch (const std::exception& e) {
        AppLogger::instance().w(
            QStringLiteral("startCall: ensure members/chatType timed out (continuing, backend has fallback): ") +
            QString::fromUtf8(e.what()));
      }
    }
    if (!self || self->_isDisposed) co_return;
    auto start = self->_ports.startCallFromChat;
    auto starting = start(self->_params.chatId, self->_title, self->_controller.chatMembers().members(), withVideo,
                          self->effectiveChatType());
    // The call screen opens once the start is under way but before it completes, so the user does
    // not wait for the start to finish.
    if (self->_ports.openCallNavigation) self->_ports.openCallNavigation();
    co_await starting;
  } catch (const std::exception& e) {
    AppLogger::instance().e(QStringLiteral("Ошибка начала звонка: ") + QString::fromUtf8(e.what()));
  }
  // Reached after success and after a caught error alike, so a failed start does not block the
  // next attempt.
  if (self && !self->_isDisposed) self->_isStartingCall = false;
}

// --- header -------------------------------------------------------------------------------------

void ChatConversationScreenState::handleBackNavigation() {
  if (_isDisposed) return;
  // With backToRootOnPop the short circuit skips popNavigation entirely. Otherwise the root
  // location is used only when there was nothing to pop.
  if (!_params.backToRootOnPop && _ports.popNavigation()) return;
  _ports.goToLocation(QStringLiteral("/?tab=0"));
}

void ChatConversationScreenState::openTasksCalendar() {
  if (_isDisposed) return;
  _ports.pushLocation(QStringLiteral("/tasks/calendar"));
}

ConversationHeaderKind ChatConversationScreenState::headerKind() const {
  const Json& members = _controller.chatMembers().members();
  // A member list that is not an array counts as 0 members, so the kind can be worked out before
  // the members have loaded.
  return ConversationHeaderRules::kindOf(effectiveChatType(), members.is_array() ? int(members.size()) : 0);
}

std::vector<HeaderAction> ChatConversationScreenState::headerActions() const {
  return ConversationHeaderRules::actions(headerKind(), callsAvailable());
}

std::optional<Json> ChatConversationScreenState::headerPeer() const {
  // Only a one-to-one header has a peer; group-like chats get none even if the member list would
  // match one.
  if (headerKind().groupLike) return std::nullopt;
  return ConversationHeaderRules::findPeer(_controller.chatMembers().members(), _ports.numericUserId, _ports.slotId);
}

std::vector<Json> ChatConversationScreenState::groupHeaderMembers() const {
  const QString base = _ports.server ? _ports.server->baseUrl() : QString();
  // Lets the header rules resolve a slot to a contact without knowing the screen. It captures
  // this, so it must be used only during the call below.
  const ConversationHeaderRules::ContactLookup contactFor = [this](const QString& slot) {
    return contactForSlot(slot);
  };
  return ConversationHeaderRules::groupHeaderMembers(headerKind(), _controller.chatMembers().members(),
                                                     _ports.numericUserId, _ports.slotId, _contactsMap, {}, contactFor,
                                                     base);
}

AppBarVM ChatConversationScreenState::appBarVM() const {
  return AppBarVM{_controller.chatMembers().allMembersHaveKeys(), _controller.typingUserName()};
}

ComposeHintVM ChatConversationScreenState::composeHintVM() const {
  std::optional<QString> typing = _controller.typingUserName();
  // Trimmed here for the compose hint only; appBarVM passes the typing name on as the controller
  // gives it.
  if (typing) typing = typing->trimmed();
  return ComposeHintVM{typing, _controller.chatMembers().composeEncryptionMode(),
                       _controller.chatMembers().groupComposeSecuritySummary()};
}

// True tells the caller to open the profile, and the strip stays as it is. Otherwise the tap
// expands or collapses the strip and the result is false.
bool ChatConversationScreenState::handleStripTap(bool onAvatar) {
  const StripTap tap = ConversationHeaderRules::stripTap(_stripExpanded, onAvatar);
  if (tap == StripTap::openProfile) return true;
  _setStateSafe([this, tap] { _stripExpanded = tap == StripTap::expand; });
  return false;
}

double ChatConversationScreenState::groupParticipantsHeaderInset() const {
  const Json& members = _controller.chatMembers().members();
  return ConversationHeaderRules::participantsInset(headerKind(), members.is_array() ? int(members.size()) : 0,
                                                    _stripExpanded);
}

void ChatConversationScreenState::handleAnchoredHeaderVisualBottomChanged(double bottom) {
  // Layout can report the same edge over and over. A value the rule declines changes no state,
  // which keeps a layout pass from setting off another update.
  if (!ConversationHeaderRules::storesHeaderBottom(_anchoredHeaderBottom, bottom)) return;
  _setStateSafe([this, bottom] { _anchoredHeaderBottom = bottom; });
}

void ChatConversationScreenState::handleFloatingHeaderVisualBottomChanged(double bottom) {
  // The floating header has its own stored value, compared separately from the anchored one, so
  // the two do not overwrite each other.
  if (!ConversationHeaderRules::storesHeaderBottom(_floatingHeaderBottom, bottom)) return;
  _setStateSafe([this, bottom] { _floatingHeaderBottom = bottom; });
}

QString ChatConversationScreenState::apiBaseUrl() const { return _ports.server ? _ports.server->baseUrl() : QString(); }

}  // namespace tamrix
