#pragma once

#include "core/guarded_run.h"
#include "core/json.h"
#include "core/single_flight.h"
#include "features/chat/domain/entities/message.h"
#include "features/contacts/controllers/conversation_profile_rules.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/data/conversation_server.h"
#include "features/conversation/screen_state/conversation_header_rules.h"
#include "features/conversation/screen_state/message_bubble_builder.h"
#include "platform/app_lifecycle.h"
#include "services/chat/chat_name_helper.h"
#include "services/crypto/contact_public_key.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

namespace platform {
class HostChannel;
class Preferences;
}  // namespace platform

class AvatarCacheService;
class ChatCreationService;
class TelegramSubscriptionIntentService;
class ChatListController;
class ChatService;
class Clock;
class ClockTimer;
class ContactKeysService;
class MediaCacheService;
class NetworkImageCache;
class NativeDocumentActionsService;
class NativeDocumentThumbnailService;
class NativeQuickLookService;
class ConversationNoteLinks;
class NotesChatPort;
class PermissionService;
class VoiceRecorderService;
class TaskService;
class TelegramChannelSync;
class QRContactService;
class UrlOpener;
class UnreadCountService;
class VoiceComposeModule;
class VoicePlayerService;
class VoiceMessageModel;

// What the opener of a conversation hands to its screen; never changes for one screen.
struct ChatConversationScreenParams {
  int64_t chatId = 0;
  QString title = QStringLiteral("Чат");
  std::optional<QString> type;
  std::optional<QString> scrollTo;
  std::optional<QString> sourceType;
  std::optional<QString> sourceRef;
  std::optional<QString> syncStatus;
  std::optional<QString> lastSyncedAt;
  std::optional<QString> lastError;
  bool backToRootOnPop = false;
  bool embedded = false;
  double embeddedTopInset = 68;
  bool archived = false;
  std::optional<QString> initialAvatarUrl;
};

// The collaborators of the screen. Every page that opens a conversation has the required ones, so
// the state refuses to be built without any of them (an `AppException` naming it) rather than
// losing a step silently; the optional ones say what goes missing without them.
struct ChatConversationScreenPorts {
  // --- Required ---------------------------------------------------------------------------------
  Clock& clock;
  // Going to the background and back: the resume refresh.
  AppLifecycle* lifecycle = nullptr;
  // The unread counters: the open chat, its count and the manual unread mark.
  UnreadCountService* unread = nullptr;
  // The chat's metadata, members and forwarded sources.
  ChatService* chatService = nullptr;
  // The local contacts, read in the background at opening: the names of direct chats and senders.
  ChatNameHelper::ContactsLoader loadContacts = nullptr;
  // The host shell's channels: the composer's clipboard files and readable copies, and the file
  // sheet's "file_handler".
  platform::HostChannel* host = nullptr;
  // The conversation's own calls of the service: group management, the channel copy, the chat's
  // facts, notes deletes, bot callbacks, file links.
  std::shared_ptr<ConversationServer> server = nullptr;
  // The task sheet's chats and posts.
  TaskService* tasks = nullptr;
  // The channel import of a Telegram link; none: a Telegram link offers no subscription.
  ChatCreationService* chatCreation = nullptr;
  // Opens that import one sheet at a time across the window; none: a Telegram link offers no
  // subscription either.
  TelegramSubscriptionIntentService* telegramImports = nullptr;
  // Opens another conversation, scrolled to a message (an empty text: no scroll target).
  std::function<void(int64_t chatId, QString title, QString scrollTo)> openChat = nullptr;
  // Opens a chat of a given type with the extras its screen starts from (a channel imported from a
  // link: "external_channel" and its source).
  std::function<void(int64_t chatId, QString title, QString type, Json extra)> navigateToChat = nullptr;
  // Pops the nearest navigator, else the root one; false when neither can pop.
  std::function<bool()> popNavigation = nullptr;
  // Goes to a location in place of the whole stack.
  std::function<void(QString location)> goToLocation = nullptr;
  // Pushes a location over the conversation.
  std::function<void(QString location)> pushLocation = nullptr;
  // "Свойства чата": the split view's chat info pane, else the chat info screen pushed over the
  // conversation; given the group photo.
  std::function<void(std::optional<QString> avatarUrl)> openChatInfo = nullptr;
  // Where the preview cards' pictures are downloaded to.
  NetworkImageCache* networkImages = nullptr;
  // The stored keys of contacts, for the QR card of a profile.
  ContactKeysService* contactKeys = nullptr;
  // The file sheet's and the gallery's: the media cache downloads go through, the signed-in user's
  // token (sent only to our own file and chat URLs) and the decryption of an end-to-end encrypted
  // file for this device.
  MediaCacheService* media = nullptr;
  std::function<std::optional<QString>()> accessToken = nullptr;
  std::function<QCoro::Task<QByteArray>(QByteArray encrypted, Json keys, Json keysMeta, QString mac, QString nonce)>
      decryptFile = nullptr;
  // The conversation's shared loads of encrypted pictures: the album tiles and the gallery share
  // one download and one decryption of each.
  std::function<QCoro::Task<QByteArray>(Json fileInfo, QString url)> loadEncryptedImage = nullptr;
  // The host's document services behind "Просмотр": the inline preview's large thumbnail, Quick
  // Look and the default application.
  NativeDocumentThumbnailService* documentThumbnails = nullptr;
  NativeQuickLookService* quickLook = nullptr;
  NativeDocumentActionsService* documentActions = nullptr;
  // The avatar cache the senders' pictures come through.
  AvatarCacheService* avatars = nullptr;
  // The notes chat service: notes links, "save to notes" and its undo.
  NotesChatPort* notes = nullptr;
  // Where the links of messages open.
  UrlOpener* urlOpener = nullptr;
  // The contact book a tapped contact id or contact link adds to.
  QRContactService* contacts = nullptr;
  // The conversation's voice services belong to the page that opened it: `ensureVoice` attaches
  // them on first need (none when they cannot be, and then there is no voice compose and voice
  // rows keep their fallback), `voicePlayer` and `voiceRecorder` are their player and recorder
  // (attached too), `prepareVoice` fetches a voice row's audio ahead of a tap.
  std::function<VoiceComposeModule*()> ensureVoice = nullptr;
  std::function<VoicePlayerService*()> voicePlayer = nullptr;
  std::function<void(const VoiceMessageModel&)> prepareVoice = nullptr;
  std::function<VoiceRecorderService*()> voiceRecorder = nullptr;
  // Asked for the camera and the microphone of a video circle.
  PermissionService* permissions = nullptr;

  // --- Values -----------------------------------------------------------------------------------
  // The signed-in user as the session knew it at opening: the store's numeric id, the server's id,
  // the `id` of the user map as text and the account slot. An unknown one stays empty and the
  // rules that read it treat no message as the user's by it.
  std::optional<int64_t> numericUserId = std::nullopt;
  std::optional<int64_t> postgresUserId = std::nullopt;
  std::optional<QString> currentUserId = std::nullopt;
  std::optional<QString> slotId = std::nullopt;

  // --- Optional ---------------------------------------------------------------------------------
  // The account's chat list, which learns the open chat; none until the signed-in account's list
  // is built (or once it went), and then the list marks no row as open.
  QPointer<ChatListController> chatList = {};
  // True while an on-screen keyboard's inset is moving or shown: a resume refresh and the notes
  // links wait for it. None where there is no such keyboard (the desktop): nothing waits.
  std::function<bool()> keyboardInsetBusy = nullptr;
  // The chat a single forward goes to, none when the picker was cancelled. None: the session asks
  // the attached view's chat picker.
  std::function<QCoro::Task<std::optional<int64_t>>()> pickTargetChatId = nullptr;
  // The calls, given only while the window has a call service: a call request handed to the
  // navigation layer (`mode`, `extra`), the start of a call for the whole chat, and the navigation
  // layer's start of a call in its default mode (recording where to come back to). None: the
  // header offers no call buttons and profiles no "Позвонить".
  std::function<void(QString mode, Json extra)> startCallNavigation = nullptr;
  std::function<QCoro::Task<void>(int64_t chatId, QString title, Json members, bool withVideo,
                                  std::optional<QString> chatType)>
      startCallFromChat = nullptr;
  std::function<void()> openCallNavigation = nullptr;
};

// What the body selects from the controller; the body rebuilds only when it changes.
struct ChatLoadVM {
  bool isLoading = false;
  bool isLoadingMore = false;
  ChatStatus status = ChatStatus::initial;
  bool operator==(const ChatLoadVM&) const = default;
};

// What fills the body: placeholders while the first load runs with nothing cached, the offline
// state when that load failed with nothing to show, else the list (an empty chat is an empty list).
enum class ConversationBody { skeletons, list, offline };

// The state of one open conversation, without widgets: opening, the controller's revisions
// coalesced to one update a frame, the chat's metadata and title, the counter of new messages,
// read marking, paging, the first unread message, posting rights, resume and teardown. The screen
// paints from it and reports scroll positions and sizes to it.
class ChatConversationScreenState : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kOpenWarmupDelay{220};
  static constexpr std::chrono::milliseconds kResumeRetryDelay{450};
  static constexpr std::chrono::milliseconds kManualUnreadDelay{900};
  static constexpr std::chrono::milliseconds kMetaFetchInterval{8000};
  static constexpr std::chrono::milliseconds kResumeMinAway{10000};
  static constexpr std::chrono::milliseconds kResumeMinInterval{2000};
  static constexpr std::chrono::milliseconds kFlingPageInterval{900};
  static constexpr double kBottomThreshold = 100;
  static constexpr double kPagingThreshold = 100;
  static constexpr double kFlingVelocity = -450;
  static constexpr double kInitialFooterHeight = 116;
  static constexpr int kSkeletonCount = 8;

  ChatConversationScreenState(ChatConversationScreenParams params, ChatController& controller,
                              ChatConversationScreenPorts ports, QObject* parent = nullptr);
  ~ChatConversationScreenState() override;

  // The first frame of the screen was drawn: the chat list learns the open chat and the warm-up
  // is armed.
  void firstFrameShown();
  // Teardown; a second call does nothing.
  void dispose();
  bool isDisposed() const { return _isDisposed; }

  const ChatConversationScreenParams& params() const { return _params; }
  ChatController& controller() const { return _controller; }
  const ChatConversationScreenPorts& ports() const { return _ports; }
  // The REST client's base URL, which the message menu resolves file links against; "" without one.
  QString apiBaseUrl() const;

  // --- Body ---------------------------------------------------------------------------------
  ChatLoadVM loadVM() const;
  ConversationBody body() const;
  // From the bottom up: other, own, other, other, own, other, own, other.
  static bool skeletonIsMine(int fromBottom);
  double footerHeight() const { return _footerHeight; }
  // True when the footer's new height rebuilt the screen.
  bool handleFooterHeightChanged(double height);

  // --- Scrolling, the counter and read marking ------------------------------------------------
  // `pixels` from the newest end, `maxExtent` the distance to the oldest one.
  void handleScrollPosition(double pixels, double maxExtent);
  // The end of a drag's fling; true when it asked for an older page.
  bool handleFlingEnd(double velocity, double pixels, double viewportHeight);
  int newMessagesCount() const { return _newMessagesCount; }
  bool isAtBottom() const { return _isAtBottom; }
  bool readMarked() const { return _readMarked; }
  int readMarksSent() const { return _readMarksSent; }
  // The number the new-messages button shows.
  int scrollButtonCount() const;
  // Whether the new-messages button floats over the list.
  bool showsScrollButton() const { return _newMessagesCount >= 1 || !_isAtBottom; }
  QCoro::Task<void> handleRefresh();

  // --- Rows -----------------------------------------------------------------------------------
  // The stable id above which the unread divider stands, once per timeline revision.
  std::optional<QString> firstUnreadMessageId();
  int cachedFirstUnreadCount();
  static QString unreadDividerText(int count);
  // Index `k` of the oldest-first list starts a calendar day.
  static bool needsDateSeparator(const ChatController::MessagesView& messages, int k);
  bool isMine(const Message& message) const;

  // --- Posting rights -------------------------------------------------------------------------
  std::optional<QString> myChatRole() const;
  bool canCurrentUserPost() const;
  bool isReadOnlyConversation() const { return !canCurrentUserPost(); }
  QString readOnlyConversationHint() const;

  // --- Metadata and title -----------------------------------------------------------------------
  QCoro::Task<void> fetchChatMetaBestEffort(bool forceRefresh = false);
  const QString& title() const { return _title; }
  std::optional<QString> effectiveChatType() const;
  const std::optional<QString>& syncStatus() const { return _syncStatus; }
  const std::optional<QString>& postingPolicy() const { return _postingPolicy; }
  const std::optional<QString>& commentsPolicy() const { return _commentsPolicy; }
  std::optional<int64_t> discussionChatId() const { return _discussionChatId; }
  std::optional<int64_t> createdBy() const { return _createdBy; }
  const std::optional<QString>& chatAvatarUrl() const { return _chatAvatarUrl; }
  const std::optional<QString>& metaChatType() const { return _metaChatType; }
  const std::optional<QString>& sourceType() const { return _sourceType; }
  const std::optional<QString>& sourceRef() const { return _sourceRef; }
  const std::optional<QString>& lastSyncedAt() const { return _lastSyncedAt; }
  const std::optional<QString>& lastError() const { return _lastError; }
  // A rebuild of the screen from outside the state (its notes links changed).
  void rebuild() { _setStateSafe(nullptr); }
  // The writes group management makes once the server accepted them.
  void applyRenamedTitle(const QString& title);
  void applyChatAvatarUrl(std::optional<QString> url);
  void applyCreatedBy(int64_t createdBy);
  // The sync meta an import answered with (absent keys clear the fields).
  void applySyncMeta(std::optional<QString> status, std::optional<QString> lastSyncedAt,
                     std::optional<QString> lastError);
  static bool isFallbackTitle(const QString& text);
  static std::optional<QString> normalizeOptionalText(const std::optional<QString>& text);

  // --- Resume -----------------------------------------------------------------------------------
  void didChangeAppLifecycleState(AppLifecycleState state);
  QCoro::Task<void> handleAppResumed();
  int resumeRefreshes() const { return _resumeRefreshes; }
  bool isResumeRefreshing() const { return _isResumeRefreshing; }

  // --- Row actions --------------------------------------------------------------------------
  static constexpr double kReplyRowEstimate = 80;
  static constexpr std::chrono::milliseconds kReplyScrollDuration{300};
  static constexpr std::chrono::milliseconds kReplyHighlight{2000};
  // One row of the list: the message with the actions its state allows, each bound to it (the
  // message menus'; a painted row reads `rowDecoration`).
  MessageBubble buildMessageBubble(const Message& message, double maxWidth, bool savedToNotes = false);
  // What the row shows and offers now, as values: the painted list keeps it with the row's layout.
  MessageRowDecoration rowDecoration(const Message& message, double maxWidth, bool savedToNotes = false);
  // Moves whenever the state changes something a row reads (the highlight, the names, the notes
  // links, the chat's type, the row helpers): the list then decorates its rows again.
  int rowsRevision() const { return _rowsRevision; }
  // A row's intent, by its message's stable id, carried out as the row offers it now; false when
  // no listed message has that id or its row does not offer the action. For the actions that take
  // no value: reply, edit, delete, the long-press toggle, retry, forward, notes, the source chat,
  // the sender's profile, the reply preview's scroll, select and cancel upload.
  bool runRowAction(const QString& stableId, MessageRowAction action);
  // The row's reaction toggle with `emoji`, and its call card's call back.
  bool chooseRowReaction(const QString& stableId, const QString& emoji);
  bool callBackFromRow(const QString& stableId, bool video);
  bool rowOffers(const QString& stableId, MessageRowAction action);
  // A tap on a row in selection mode: Shift extends the selection from its anchor.
  void handleSelectionTap(const Message& message, bool shiftHeld);
  // Scrolls to a loaded replied-to message and highlights it for 2 s; false when it is not loaded
  // or the list has reported no position yet.
  bool scrollToReplyMessage(const std::optional<QString>& uuid, int64_t id);
  const std::optional<QString>& highlightedMessageKey() const { return _highlightedMessageKey; }
  // The row actions the screen's own helpers carry out: a message's deletion through the scope
  // sheets and its file sheet. Until they are given no row offers either.
  using RowFileAction = std::function<void(const Message&, const QString& url, const QString& name,
                                           const std::optional<QString>& mimeType)>;
  void setRowHelpers(std::function<void(const Message&)> remove, RowFileAction fileAction) {
    _rowRemove = std::move(remove);
    _rowFileAction = std::move(fileAction);
    _handlers.reset();
    ++_rowsRevision;
  }
  // The composer's own retries, reached through the screen: a file or voice row's re-send from its
  // local file (false: it cannot, the controller's retry runs), and a text's re-send through the
  // plaintext question.
  struct ComposerRetries {
    std::function<QCoro::Task<bool>(Message)> attachment = nullptr;
    std::function<QCoro::Task<bool>(Message)> voice = nullptr;
    std::function<QCoro::Task<void>(Message)> text = nullptr;
  };
  void setComposerRetries(ComposerRetries retries) { _composerRetries = std::move(retries); }
  QCoro::Task<void> retryFailedMessage(Message message);
  QCoro::Task<void> handleForward(Message message);
  QCoro::Task<void> openForwardSourceChat(Message message);
  bool isNotesConversation() const;

  // --- Search and jump ------------------------------------------------------------------------
  static constexpr std::chrono::milliseconds kSearchDebounce{600};
  static constexpr std::chrono::milliseconds kJumpHighlight{3000};
  static constexpr std::chrono::milliseconds kJumpDuration{420};
  static constexpr std::chrono::milliseconds kJumpPageDelay{180};
  static constexpr int kJumpPageAttempts = 4;
  // Whole local days, both included.
  struct SearchDateRange {
    QDate first;
    QDate last;
    bool operator==(const SearchDateRange&) const = default;
  };
  void openSearch();
  void closeSearch();
  void onSearchChanged(const QString& text);
  bool isSearchMode() const { return _isSearchMode; }
  bool isSearching() const { return _isSearching; }
  const QString& appliedQuery() const { return _appliedQuery; }
  const QList<Message>& searchResults() const { return _searchResults; }
  // The body shows the results in place of the list.
  bool showsSearchResults() const { return _isSearchMode && _appliedQuery.trimmed().size() >= 2; }
  // The results within the date range, in the search's order.
  QList<Message> visibleSearchResults() const;
  const std::optional<SearchDateRange>& searchDateRange() const { return _searchDateRange; }
  // The range the picker opens with: the filter, else the last seven days.
  SearchDateRange initialSearchDateRange() const;
  // What the picker gave: a choice replaces the filter, none removes it.
  void applySearchDateRange(std::optional<SearchDateRange> range);
  // Day.month hour:minute, without leading zeros.
  static QString searchResultTime(const QDateTime& timestamp);
  // The message's trimmed `uuid` when not blank, else its numeric id.
  static QString searchResultTarget(const Message& message);
  // A tapped result closes the search and jumps to its message.
  void openSearchResult(const Message& message);
  // Highlights the message for 3 s and jumps to it after the current frame.
  void highlightMessage(const QString& target);
  QCoro::Task<void> locateAndScroll(QString target, int attempt);
  // The list's viewport height, for centring a jump target.
  void handleViewportExtent(double extent) { _viewportExtent = extent; }

  // --- Profiles -----------------------------------------------------------------------------
  // The sheet of a profile map; none when the screen went away during the key lookup.
  QCoro::Task<std::optional<ProfileSheetVM>> profileSheetFor(ProfileSource source, Json profile);
  QCoro::Task<std::optional<ProfileSheetVM>> senderProfileSheet(Message message);
  // "Позвонить" of a sheet: an audio call in this chat with that contact, the conversation stays.
  void startCallNavigation(const Json& request);

  // --- Calls --------------------------------------------------------------------------------
  static constexpr std::chrono::milliseconds kCallPrepareLimit{1200};
  bool callsAvailable() const { return bool(_ports.startCallFromChat); }
  bool isStartingCall() const { return _isStartingCall; }
  // A call for the whole chat; a second start while one is under way does nothing.
  QCoro::Task<void> startCall(bool withVideo);

  // --- Header -------------------------------------------------------------------------------
  // Leaves the conversation: a pop, or the main screen's first tab when opened to return there or
  // when nothing can pop.
  void handleBackNavigation();
  // "Календарь задач" of a tasks chat.
  void openTasksCalendar();
  ConversationHeaderKind headerKind() const;
  // The header's buttons left to right; the call buttons only while calls can start.
  std::vector<HeaderAction> headerActions() const;
  AppBarVM appBarVM() const;
  ComposeHintVM composeHintVM() const;
  // The other party of a direct chat among the members; none in group-like chats.
  std::optional<Json> headerPeer() const;
  // The members of a classic group's strip, the own entry left out.
  std::vector<Json> groupHeaderMembers() const;
  bool stripExpanded() const { return _stripExpanded; }
  // A tap on the participants strip; true when it asks for that member's profile.
  bool handleStripTap(bool onAvatar);
  double groupParticipantsHeaderInset() const;
  void handleAnchoredHeaderVisualBottomChanged(double bottom);
  void handleFloatingHeaderVisualBottomChanged(double bottom);
  std::optional<double> anchoredHeaderBottom() const { return _anchoredHeaderBottom; }
  std::optional<double> floatingHeaderBottom() const { return _floatingHeaderBottom; }

  // --- Telegram channel copy and notes --------------------------------------------------------
  TelegramChannelSync& telegramSync() const { return *_telegram; }
  ConversationNoteLinks* noteLinks() const { return _noteLinks.get(); }

  // The conversation's voice services, attached on the first call; none when the page cannot
  // attach them or once the screen is disposed.
  VoiceComposeModule* ensureVoiceModule() const;
  std::optional<int64_t> myUserId() const { return _myUserId; }
  const ChatNameHelper::ContactsMap& contactsMap() const { return _contactsMap; }
  // The contact book's entry of an account id (case ignored), from the contacts read at opening.
  std::optional<Contact> contactForSlot(const QString& slot) const;

Q_SIGNALS:
  // A rebuild of the screen: never sent while a frame is being built.
  void changed();
  // The new-messages counter or the at-bottom flag moved.
  void scrollButtonChanged();
  // The list is to animate to `pixels` from the newest end.
  void scrollToRequested(double pixels, std::chrono::milliseconds duration);
  // A sender's avatar on a row was tapped: the screen opens that sender's profile sheet.
  void senderProfileRequested(const Message& message);

private:
  static QCoro::Task<void> _fetchMeta(QPointer<ChatConversationScreenState> self, bool forceRefresh);
  static QCoro::Task<void> _resume(QPointer<ChatConversationScreenState> self);
  static QCoro::Task<void> _loadLocalContacts(QPointer<ChatConversationScreenState> self);
  static QCoro::Task<void> _clearManualUnread(QPointer<ChatConversationScreenState> self);
  static QCoro::Task<void> _markFullyRead(QPointer<ChatConversationScreenState> self);
  static QCoro::Task<void> _forward(QPointer<ChatConversationScreenState> self, Message message);
  static QCoro::Task<void> _openSource(QPointer<ChatConversationScreenState> self, Message message);
  std::optional<int64_t> _reactionUserId() const;
  MessageRowContext _rowContext(const Message& message, double maxWidth, bool savedToNotes) const;
  // What the rows' actions do, made once: each takes the message it acts on.
  const MessageRowHandlers& _rowHandlers();
  const Message* _listedMessage(const QString& stableId) const;
  static QCoro::Task<std::optional<ProfileSheetVM>> _profileSheet(QPointer<ChatConversationScreenState> self,
                                                                  ProfileSource source, Json profile);
  static QCoro::Task<void> _startCall(QPointer<ChatConversationScreenState> self, bool withVideo);
  static QCoro::Task<void> _search(QPointer<ChatConversationScreenState> self, QString query, int sequence);
  static QCoro::Task<void> _locate(QPointer<ChatConversationScreenState> self, QString target, int attempt);
  void _setStateSafe(const std::function<void()>& fn);
  void _onMessagesRevisionChanged();
  void _handleMessagesRevisionUpdate();
  void _onMembersRevisionChanged();
  void _augmentLocalContacts();
  void _updateTitle();
  void _clearManualUnreadIfNeeded();
  std::optional<bool> _resolveManualUnreadMarkedLocally() const;
  void _trySetOpenedChatInList();
  void _requestOlderPage();
  void _markChatRead();
  std::optional<QString> _activeNotificationScopeKey() const;
  ClockTimer* _arm(ClockTimer*& field, std::chrono::milliseconds delay, std::function<void()> onFire);
  bool _secondsSince(const std::optional<int64_t>& at, std::chrono::milliseconds within) const;
  // Messages newer than the newest one the last update saw.
  int _countNewerThanLastSeen() const;

  ChatConversationScreenParams _params;
  ChatController& _controller;
  ChatConversationScreenPorts _ports;
  Clock& _clock;
  bool _isDisposed = false;
  ComposerRetries _composerRetries;
  QString _title;
  std::optional<QString> _metaChatType, _metaTitle, _chatAvatarUrl, _postingPolicy, _commentsPolicy;
  std::optional<int64_t> _discussionChatId, _createdBy;
  std::optional<QString> _sourceType, _sourceRef, _syncStatus, _lastSyncedAt, _lastError, _syncStatusKey;
  ChatNameHelper::ContactsMap _contactsMap;
  std::vector<Contact> _localContacts;
  std::optional<int64_t> _myUserId;
  SingleFlight<void> _chatMetaFetch;
  std::optional<int64_t> _lastChatMetaFetchAt, _lastResumeRefreshAt, _backgroundedAt, _lastFlingPageRequestAt;
  bool _isResumeRefreshing = false;
  bool _messagesRevisionScheduled = false;
  bool _membersRevisionScheduled = false;
  bool _openedInList = false;
  // The newest message the last messages update saw: its time and stable id.
  std::optional<std::pair<int64_t, QString>> _lastSeenNewest;
  int _lastSeenMessageCount = 0;
  bool _readMarked = false;
  int _readMarksSent = 0;
  bool _manualUnreadHandled = false;
  ClockTimer* _deferredOpenWarmupTimer = nullptr;
  ClockTimer* _resumeRetryTimer = nullptr;
  ClockTimer* _manualUnreadTimer = nullptr;
  int _newMessagesCount = 0;
  bool _isAtBottom = true;
  double _footerHeight = kInitialFooterHeight;
  int _firstUnreadRevision = -1;
  std::optional<QString> _firstUnreadId;
  int _firstUnreadCount = 0;
  // Where the unread began when this opening first read the chat: the divider stays there while
  // the chat is open, though its messages now count as read.
  bool _dividerFixed = false;
  int _resumeRefreshes = 0;
  std::optional<double> _lastMaxExtent;
  std::optional<QString> _highlightedMessageKey;
  bool _stripExpanded = false;
  bool _isStartingCall = false;
  bool _isSearchMode = false;
  bool _isSearching = false;
  QString _appliedQuery;
  QList<Message> _searchResults;
  std::optional<SearchDateRange> _searchDateRange;
  ClockTimer* _searchDebounceTimer = nullptr;
  int _searchSequence = 0;
  double _viewportExtent = 0;
  std::optional<double> _anchoredHeaderBottom, _floatingHeaderBottom;
  QMetaObject::Connection _lifecycleConnection, _messagesConnection, _membersConnection;
  std::unique_ptr<TelegramChannelSync> _telegram;
  std::unique_ptr<ConversationNoteLinks> _noteLinks;
  std::function<void(const Message&)> _rowRemove;
  RowFileAction _rowFileAction;
  std::optional<MessageRowHandlers> _handlers;
  int _rowsRevision = 0;
};

}  // namespace tamrix
