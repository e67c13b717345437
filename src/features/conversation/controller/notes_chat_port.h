#pragma once

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

// One entry of the older local notes store.
struct NoteEntry {
  QString id;
  std::optional<int64_t> sourceChatId;
  std::optional<int64_t> sourceMessageId;
  std::optional<QString> sourceMessageUuid;
  bool operator==(const NoteEntry&) const = default;
};

// What a conversation uses of the notes chat service: the server-backed notes chat and the
// older local entries. A conversation without one has no notes links and offers no notes action.
class NotesChatPort {
public:
  static constexpr int64_t kUnresolvedChatId = -900001;

  virtual ~NotesChatPort() = default;
  // The notes chat id, `kUnresolvedChatId` while unknown; `force` asks the server again.
  virtual QCoro::Task<int64_t> ensureServerBackedChatId(bool force) = 0;
  virtual std::vector<NoteEntry> entries() const = 0;
  virtual void deleteEntry(const QString& id) = 0;
};

}  // namespace tamrix
