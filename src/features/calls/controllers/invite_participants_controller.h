#pragma once

#include "core/json.h"
#include "features/calls/controllers/call_screen_port.h"
#include "features/calls/controllers/invite_participants_selection.h"
#include "features/chat_creation/controllers/chat_participant_entry.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <optional>
#include <set>
#include <vector>

namespace tamrix {

// The invite sheet's logic (no widgets): the contacts that may join the call (never the own
// slot, nobody already in it, no blocked contact), the pick and what it hands back.
class InviteParticipantsController : public QObject {
  Q_OBJECT
public:
  explicit InviteParticipantsController(CallScreenPort* calls, QObject* parent = nullptr);

  bool loading() const { return _loading; }
  const std::optional<QString>& error() const { return _error; }
  const std::vector<Json>& contacts() const { return _contacts; }
  std::vector<ChatParticipantEntry> entries() const;
  const QStringList& selected() const { return _selected; }
  void setSelected(QStringList ids);
  std::optional<InviteParticipantsSelection> selection() const;
  QString inviteCaption() const;

  // Runs when the sheet opens and from "Повторить загрузку". An empty book forces one sync.
  QCoro::Task<void> load();

  // `user_id`, else `linked_user_id`: an integer as it is, a text parsed; below 1 is none.
  static std::optional<int64_t> parseUserId(const Json& contact);
  static QString slotOf(const Json& contact);

Q_SIGNALS:
  void changed();

private:
  QPointer<CallScreenPort> _calls;
  bool _loading = true;
  std::optional<QString> _error;
  std::vector<Json> _contacts;
  QStringList _selected;
  int _epoch = 0;
};

}  // namespace tamrix
