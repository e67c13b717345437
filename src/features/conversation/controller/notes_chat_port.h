#pragma once

#include "services/notes/note_entry.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <vector>

namespace tamrix {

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
