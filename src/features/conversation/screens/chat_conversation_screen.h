#pragma once

#include "features/contacts/screens/user_profile_sheet.h"
#include "features/conversation/screen_state/chat_conversation_screen_state.h"
#include "features/conversation/screen_state/conversation_file_actions.h"
#include "features/conversation/screen_state/conversation_media_gallery.h"
#include "features/conversation/screen_state/conversation_message_menu.h"
#include "features/conversation/screen_state/conversation_selection.h"
#include "features/conversation/screen_state/conversation_session.h"
#include "features/conversation/screens/gallery_viewer_port.h"
#include "features/conversation/widgets/chat_background_pattern_overlay.h"
#include "features/conversation/widgets/hold_to_preview_state.h"
#include "features/conversation/widgets/message_menu/hold_to_preview_overlay.h"
#include "utils/telegram_link_resolver.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}
class ChatController;
class ChatInputBar;
class VoiceBubbleStates;
class ConversationGroupActions;
class ConversationMediaContent;
class TelegramSyncBanner;
class ChatInputBarState;
class SelectionToolbar;
class ChatBackgroundPatternOverlay;
class BotMessageInteractions;
class LinkPreviewPictures;
class LinkPreviewStore;
class ReplyDocumentThumbnails;
class MessageLinkActions;
struct MessageBubbleRow;
struct TextBubbleTap;
class ComposeSecurityHint;
class ConversationHeaderBar;
class ConversationParticipantsStrip;
class ConversationSearchBar;
class ConversationSwipeLayer;
class ConversationSearchResults;
class GlassOverlay;
class GlassText;
class LiquidGlassBackground;
class MessageListView;
class MessageListSource;
class PulsingScrollButton;
struct AppThemePresetData;

// The screen of one open conversation: the chat background, the header (the page's own bar, or
// space for the split view's floating one), the painted message list with the new-messages button
// over it, and the footer slot the composer takes. It reads the conversation's controller, never
// owns it, and paints from its state.
class ChatConversationScreen : public QWidget {
  Q_OBJECT
public:
  struct Appearance {
    const AppThemePresetData* preset = nullptr;
    std::optional<QString> backgroundImagePath = std::nullopt;  // a custom chat background
    bool interfaceEffects = true;                               // day separators and the pulsing button
  };

  // The view of `session`, which outlives it; the view answers the session's asks while it lives.
  ChatConversationScreen(ConversationSession& session, Appearance appearance, QWidget* parent = nullptr);
  ~ChatConversationScreen() override;

  ConversationSession& session() const { return _session; }
  ChatConversationScreenState& state() const { return *_state; }
  MessageListView& list() const { return *_list; }
  // The composer in the footer slot.
  ChatInputBar* composer() const;
  ChatInputBarState* composerState() const { return _composerState; }
  PulsingScrollButton* scrollButton() const { return _button; }
  ChatBackgroundPatternOverlay* overlay() const { return _overlay.data(); }
  LiquidGlassBackground& background() const { return *_background; }
  void setAppearance(const Appearance& appearance);
  ConversationSelection& selection() const { return *_selection; }
  SelectionToolbar* selectionToolbar() const { return _toolbar; }
  ConversationFileActions& fileActions() const { return *_fileActions; }
  ConversationMediaGallery& gallery() const { return *_gallery; }
  // The message menu's "Выбрать" (the menu comes with its own work): selection starts with the
  // message of that stable id.
  void startSelectionFrom(const QString& stableId);
  // The title bar (both styles), the strip of a classic group and the pill of the other chats.
  ConversationHeaderBar* headerBar() const { return _headerBar; }
  ConversationParticipantsStrip* participantsStrip() const { return _strip; }
  ComposeSecurityHint* securityPill() const { return _pill; }
  ConversationSearchBar* searchBar() const { return _searchBar; }
  ConversationSearchResults* searchResults() const { return _results; }
  ConversationSwipeLayer* swipes() const { return _swipe; }
  // The period button's calendar; the chosen range (or none) filters the results.
  static QCoro::Task<void> pickSearchDateRange(QPointer<ChatConversationScreen> self);
  // The profile sheet last opened from the conversation, while it is open.
  GlassOverlay* profileSheet() const;
  // What lets a sender's or the peer's profile sheet load the person by itself; without it the
  // sheet shows what the conversation knew.
  void setProfileSheetLoading(UserProfileSheet::Loading loading) { _profileLoading = std::move(loading); }
  const UserProfileSheet::Loading& profileSheetLoading() const { return _profileLoading; }
  // Opens the sheet of a profile map once its key was looked up.
  static QCoro::Task<void> openProfile(QPointer<ChatConversationScreen> self, ProfileSource source, Json profile);
  // "Написать сообщение" of a profile: the composer takes the keyboard focus.
  static void focusComposer(QPointer<ChatConversationScreen> self, bool retryNextFrame);
  // The chat picker of a forward; none when it was cancelled or nothing can be forwarded.
  static QCoro::Task<std::optional<int64_t>> pickTargetChat(QPointer<ChatConversationScreen> self);

  // Group management, for the header: its "Меню группы" and the title tap of a group-like chat.
  ConversationGroupActions& groupActions() const { return *_groupActions; }
  QCoro::Task<void> showGroupHeaderActionsSheet();
  QCoro::Task<void> showGroupChatMembersSheet();
  QCoro::Task<void> showRenameDialog();
  // A tap on the title: the rename dialog in a group-like chat, nothing elsewhere.
  void handleTitleTap();
  TelegramSyncBanner* telegramBanner() const { return _telegramBanner; }
  // The text rows' links, preview cards, bot texts and buttons.
  LinkPreviewStore& linkPreviews() const { return *_previews; }
  LinkPreviewPictures& linkPreviewPictures() const { return *_previewPictures; }
  BotMessageInteractions& botInteractions() const { return *_bots; }
  MessageLinkActions& linkActions() const { return *_links; }
  // The Telegram link sheet and the channel import last opened from a message, while open.
  GlassOverlay* telegramSheet() const;
  GlassOverlay* telegramImport() const;

  // The message menus: the context menu of a row, anchored at a window point (a right click) or at
  // the bubble (a long press); the file row's sheet; the peek of a held media item.
  void openMessageMenu(const QString& stableId, std::optional<QPointF> windowPoint);
  void openMessageSheet(const QString& stableId);
  // The file rows the conversation's media paint: the download opens the file's sheet, "more" the
  // message sheet, a tap elsewhere the own local copy of a document or text file (else the sheet),
  // the shortened name the full-name dialog and retry the row's retry.
  void connectFileRows(ConversationMediaContent& media);
  // The full-screen image viewer the gallery opens (its opener is the page, which holds the
  // graph); without it the gallery opens nothing.
  void setGalleryViewer(GalleryViewerPort viewer) { _viewer = std::move(viewer); }
  ConversationMessageMenu& messageMenu() const { return *_messageMenu; }
  HoldToPreviewState& peek() const { return *_peek; }
  HoldToPreviewOverlay* peekOverlay() const { return _peekOverlay.data(); }

protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Selection mode's keys (Escape, Ctrl+A, Ctrl+C); every other key goes on.
  void keyPressEvent(QKeyEvent* event) override;

private:
  void _syncFromController();
  void _syncScrollButton();
  void _syncFooter();
  void _buildComposer(bool readOnly);
  void _layout();
  void _syncSelection();
  // The asks the session's parts put to this view.
  ConversationSession::View _viewAsks();
  ConversationSelection::Ports _selectionPorts();
  void _onToolbarButton(int button);
  ConversationFileActions::Ports _fileActionPorts();
  ConversationMediaGallery::Ports _galleryPorts();
  void _onFileTapped(const QString& id);
  void _onFileOpened(const QString& id);
  void _onMediaTapped(const QString& id);
  std::optional<Message> _messageCopyById(const QString& stableId) const;
  void _buildHeader();
  void _syncHeader();
  void _layoutHeader(const QRect& area);
  void _syncSearch();
  void _onHeaderAction(HeaderAction action);
  void _onHeaderAvatarTapped();
  void _onStripTapped(int index);
  void _connectRowSignals();
  void _buildSwipes();
  const Message* _messageById(const QString& stableId) const;
  void _showProfileSheet(const ProfileSheetVM& vm);
  static QCoro::Task<void> _openSenderProfile(QPointer<ChatConversationScreen> self, Message message);
  // The top of the message list's content: under the header and what hangs below it.
  double _listTopInset() const;
  void _buildGroupActions();
  void _syncTelegramBanner();
  static QCoro::Task<void> _groupMenu(QPointer<ChatConversationScreen> self);
  static QCoro::Task<void> _membersSheet(QPointer<ChatConversationScreen> self);
  static QCoro::Task<void> _addMembersSheet(QPointer<ChatConversationScreen> self);
  static QCoro::Task<void> _archiveMenu(QPointer<ChatConversationScreen> self, QPointer<QWidget> membersSheet);
  static QCoro::Task<void> _rename(QPointer<ChatConversationScreen> self);
  void _buildMessageMenus();
  void _disposeMessageMenus();
  void _onMediaPressed(const QString& stableId);
  std::optional<QRectF> _bubbleBoxInWindow(const QString& stableId);
  // Links and bot rows (chat_conversation_screen_links.cpp).
  void _buildTextRows();
  void _decorateTextRow(MessageBubbleRow& row);
  int _textRowRevision(const QString& id) const { return _textRevisions.value(id); }
  void _touchTextRow(const QString& id);
  void _onTextTapped(const QString& id, const TextBubbleTap& tap);
  void _onPreviewCardTapped(const QString& url);
  static QCoro::Task<void> _showTelegramSheet(QPointer<ChatConversationScreen> self, TelegramLinkParseResult link);
  static QCoro::Task<void> _presentImport(QPointer<ChatConversationScreen> self, QString rawLink);
  static QCoro::Task<void> _showImportSheet(QPointer<ChatConversationScreen> self, QString initialQuery);
  // The document tiles of reply previews (chat_conversation_screen_replies.cpp).
  void _buildReplyTiles();
  void _decorateReplyRow(MessageBubbleRow& row);

  ConversationSession& _session;
  Clock& _clock;
  ChatConversationScreenState* _state;
  std::unique_ptr<MessageListSource> _source;
  LiquidGlassBackground* _background = nullptr;
  QPointer<ChatBackgroundPatternOverlay> _overlay;
  QWidget* _body = nullptr;
  MessageListView* _list = nullptr;
  PulsingScrollButton* _button = nullptr;
  ConversationHeaderBar* _headerBar = nullptr;
  ConversationParticipantsStrip* _strip = nullptr;
  ComposeSecurityHint* _pill = nullptr;
  std::optional<ComposeHintVM> _stripHint;
  ConversationSearchBar* _searchBar = nullptr;
  ConversationSearchResults* _results = nullptr;
  bool _searchShown = false;
  ConversationSwipeLayer* _swipe = nullptr;
  QPointer<GlassOverlay> _profileSheet;
  UserProfileSheet::Loading _profileLoading;
  QWidget* _footer = nullptr;
  GlassText* _footerText = nullptr;
  ChatInputBarState* _composerState;
  QPointer<ChatInputBar> _composer;
  std::optional<bool> _composerReadOnly;
  Appearance _appearance;
  int _lastTimelineRevision = -1;
  ConversationSelection* _selection = nullptr;
  SelectionToolbar* _toolbar = nullptr;
  ConversationFileActions* _fileActions = nullptr;
  ConversationMediaGallery* _gallery = nullptr;
  GalleryViewerPort _viewer;
  void _presentGallery(ConversationMediaGallery::Presentation presentation);
  std::unique_ptr<ConversationGroupActions> _groupActions;
  TelegramSyncBanner* _telegramBanner = nullptr;
  std::unique_ptr<ConversationMessageMenu> _messageMenu;
  // The row whose menu or peek is open: its links and selection go through it.
  QString _menuMessageId;
  QString _heldMessageId;
  HoldToPreviewState* _peek = nullptr;
  QPointer<QWidget> _openMenu;
  QPointer<HoldToPreviewOverlay> _peekOverlay;
  std::unique_ptr<LinkPreviewStore> _previews;
  std::unique_ptr<LinkPreviewPictures> _previewPictures;
  std::unique_ptr<BotMessageInteractions> _bots;
  std::unique_ptr<MessageLinkActions> _links;
  // What a text row's extras were read from, so that a row's content is decided once per change.
  struct TextRowMemo {
    QString content;
    MessageSendStatus status = MessageSendStatus::sent;
    bool pending = false;
    std::optional<QString> error;
    const Json* metadata = nullptr;
    std::optional<QString> previewUrl;
    QList<int> keyboardRows;  // the number of buttons of each keyboard row
  };
  QHash<QString, TextRowMemo> _textMemos;
  QHash<QString, QSet<QString>> _rowsByPreviewUrl;
  QHash<QString, QSet<QString>> _rowsByPictureUrl;  // the rows whose card shows a picture URL
  QHash<QString, int> _textRevisions;
  QPointer<GlassOverlay> _telegramSheet;
  QPointer<GlassOverlay> _telegramImport;
  // What a row's reply preview was read from: the quoted message (kept, so that its identity
  // stands for its content), whether its file is on this computer, and the path the host may be
  // asked about (empty: the document icon).
  struct ReplyRowMemo {
    std::shared_ptr<const Message> replied;
    bool fileThere = false;
    QString path;
  };
  std::unique_ptr<ReplyDocumentThumbnails> _replyTiles;
  std::unique_ptr<VoiceBubbleStates> _voiceStates;
  void _connectVoiceBubbles();
  QHash<QString, ReplyRowMemo> _replyMemos;
  QHash<QString, QSet<QString>> _rowsByReplyPath;
  // Only a file of the user's own message, or one inside these folders, is shown to the host.
  QStringList _replyTrustedFolders;
};

}  // namespace tamrix
