#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"

#include <QColor>
#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

namespace tamrix {

class ChatConversationScreenState;
class Clock;
class ClockTimer;
class NotesChatPort;

// Which messages of the open conversation are saved to the notes chat, and saving and removing
// them. Saving forwards the message into the notes chat; the links (source key → the ids of the
// notes that are forwards of it) are rebuilt by paging through the notes chat, on a timer after
// opening, after a resume and around every save or removal. Removal deletes the notes for
// everyone and drops the matching entries of the older local store.
class ConversationNoteLinks : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kDefaultDelay{2000};
  static constexpr std::chrono::milliseconds kResumeDelay{650};
  static constexpr std::chrono::milliseconds kKeyboardRetry{450};
  static constexpr std::chrono::milliseconds kRefreshInterval{45000};
  static constexpr int kPageSize = 200;

  ConversationNoteLinks(ChatConversationScreenState& state, NotesChatPort& notes, Clock& clock,
                        QObject* parent = nullptr);
  ~ConversationNoteLinks() override;

  // The message's trimmed uuid when not empty, then its id as text.
  static QStringList sourceKeysFor(const Message& message);
  // The note ids under each source key, in key order, without repeats.
  QStringList noteIdsFor(const Message& message) const;
  // Once the links loaded only they decide; before that the message's own fields do.
  bool isSaved(const Message& message) const;
  static bool savedByOwnFields(const Message& message);
  // One of five accents by a stable hash of the notes entry id, the forwarded id, the uuid or the id.
  static QColor accentFor(const Message& message);
  // 32-bit FNV-1a over the UTF-8 bytes: the same text gives the same value in every run.
  static uint32_t stableHash(const QString& text);
  static std::optional<QDateTime> rawTimestamp(const Json& map);

  bool loaded() const { return _loaded; }
  bool refreshing() const { return _refreshing; }
  const QHash<QString, QStringList>& links() const { return _links; }

  bool shouldWarmOnOpen() const;
  void scheduleRefresh(std::chrono::milliseconds delay = kDefaultDelay);
  // The failure's text when the refresh failed; none when it completed or did not run.
  QCoro::Task<std::optional<QString>> refresh(bool force);

  QCoro::Task<void> toggle(Message message);
  QCoro::Task<void> save(Message message);
  QCoro::Task<void> remove(Message message);
  void removeLegacyLocalNotes(const Message& message);

private:
  static QCoro::Task<std::optional<QString>> _refresh(QPointer<ConversationNoteLinks> self, bool force);
  static QCoro::Task<void> _toggle(QPointer<ConversationNoteLinks> self, Message message);
  static QCoro::Task<void> _save(QPointer<ConversationNoteLinks> self, Message message);
  static QCoro::Task<void> _remove(QPointer<ConversationNoteLinks> self, Message message);
  bool _alive() const;
  bool _isNotesConversation() const;

  ChatConversationScreenState& _state;
  NotesChatPort& _notes;
  Clock& _clock;
  QHash<QString, QStringList> _links;
  bool _loaded = false;
  bool _refreshing = false;
  std::optional<int64_t> _lastRefreshAt;
  ClockTimer* _timer = nullptr;
};

}  // namespace tamrix
