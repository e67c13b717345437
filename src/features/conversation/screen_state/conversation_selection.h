#pragma once

#include "features/chat/domain/entities/message.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class ChatController;

// The selection mode of the open conversation as the screen drives it: the toolbar, the actions
// sheet, the keys, the copied text, the delete-scope sheets and forwarding the selection. The
// selection itself is the controller's; this reads it and calls its operations. No widgets: the
// screen shows the sheets these describe and answers through the ports.
class ConversationSelection : public QObject {
  Q_OBJECT
public:
  static inline const QString kForMe = QStringLiteral("for_me");
  static inline const QString kForEveryone = QStringLiteral("for_everyone");
  // Only the several-message sheet answers it; resolved per message before anything is sent.
  static inline const QString kMixed = QStringLiteral("mixed");

  // The heights of a sheet as fractions of the screen: maximum, minimum, initial.
  struct SheetHeights {
    double max = 0;
    double min = 0;
    double initial = 0;
    bool operator==(const SheetHeights&) const = default;
  };

  // The file sheet's glyphs follow the selection's.
  enum class TileIcon {
    person,
    people,
    forward,
    copy,
    remove,
    close,
    preview,
    open,
    share,
    download,
    saveAs,
    folder,
    link
  };

  struct ScopeTile {
    TileIcon icon = TileIcon::person;
    QString label;
    QString answer;
    bool operator==(const ScopeTile&) const = default;
  };

  // A delete-scope sheet: the title, the tiles in order, the optional explanatory line under them.
  struct ScopeSheet {
    QString title;
    std::vector<ScopeTile> tiles;
    std::optional<QString> note;
    SheetHeights heights;
    bool operator==(const ScopeSheet&) const = default;
  };

  // What the toolbar shows: the count and which buttons react (close always does).
  struct ToolbarVM {
    int count = 0;
    bool moreEnabled = false;
    bool forwardEnabled = false;
    bool copyEnabled = false;
    bool deleteEnabled = false;
    bool operator==(const ToolbarVM&) const = default;
  };

  enum class ActionsItem { forward, copyText, remove, clearSelection };
  struct ActionsTile {
    ActionsItem item = ActionsItem::forward;
    TileIcon icon = TileIcon::forward;
    QString label;
    bool operator==(const ActionsTile&) const = default;
  };
  struct ActionsSheet {
    QString title;
    std::vector<ActionsTile> tiles;
    SheetHeights heights;
    // The first two tiles only close the sheet.
    bool holdsCallSummary = false;
  };

  // The copy of a selection: the text for the clipboard (absent when nothing goes there) and the
  // toast, success or error.
  struct CopyResult {
    std::optional<QString> text;
    std::optional<QString> successToast;
    std::optional<QString> errorToast;
    bool operator==(const CopyResult&) const = default;
  };

  enum class Key { escape, a, c, other };
  enum class KeyAction { ignored, cancelSelection, selectAll, copy };

  // The screen's side: the sheets it shows (null when dismissed), the clipboard.
  struct Ports {
    std::function<QCoro::Task<std::optional<QString>>(ScopeSheet)> pickScope;
    std::function<QCoro::Task<std::optional<int64_t>>()> pickTargetChat;
    std::function<QCoro::Task<std::optional<ActionsItem>>(ActionsSheet)> pickAction;
    std::function<void(const QString&)> setClipboardText;
  };

  ConversationSelection(ChatController& controller, Ports ports, QObject* parent = nullptr);

  // --- Pure rules ---------------------------------------------------------------------------
  static ToolbarVM toolbarFor(int selectedCount, const QList<Message>& selected);
  static bool holdsCallSummary(const QList<Message>& messages);
  static CopyResult copyTextOf(QList<Message> selected);
  // The several-message sheet; absent when only others' messages are selected (answer "for_me").
  static std::optional<ScopeSheet> batchScopeSheet(int count, bool hasOthers, bool hasMine,
                                                   bool includeMixedDescription = false);
  static ScopeSheet singleScopeSheet(bool canDeleteForEveryone);
  static ActionsSheet actionsSheet(int selectedCount, bool holdsCallSummary);
  // "mixed" sends for everyone what is the user's own and for the user alone what is not.
  static QString scopeFor(const QString& answer, const Message& message);
  static KeyAction keyAction(Key key, bool commandOrControl, bool selectionMode, int selectedCount);
  static QString countText(int selectedCount);

  // --- Against the controller -----------------------------------------------------------------
  ToolbarVM toolbar() const;
  // True when the key was consumed; only key-down and key-repeat events reach it.
  bool handleKey(Key key, bool commandOrControl);
  void copySelectedMessagesText();
  QCoro::Task<void> handleDeleteSelected();
  QCoro::Task<std::optional<QString>> pickDeleteScopeForBatch(int count, bool hasOthers, bool hasMine,
                                                              bool includeMixedDescription = false);
  QCoro::Task<void> showDeleteScopeDialog(Message message, bool canDeleteForEveryone);
  QCoro::Task<void> handleForwardSelected();
  QCoro::Task<void> showSelectionActionsMenu();
  // The screen went away: later continuations do nothing visible.
  void unmount() { _mounted = false; }

private:
  static QCoro::Task<void> _deleteSelected(QPointer<ConversationSelection> self);
  static QCoro::Task<void> _deleteOne(QPointer<ConversationSelection> self, Message message, bool forEveryone);
  static QCoro::Task<void> _forward(QPointer<ConversationSelection> self);
  static QCoro::Task<void> _actions(QPointer<ConversationSelection> self);
  bool _alive() const { return _mounted; }

  ChatController& _controller;
  Ports _ports;
  bool _mounted = true;
};

}  // namespace tamrix
