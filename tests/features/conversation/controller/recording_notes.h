#pragma once

#include "features/chat_list/controllers/chat_list_notes.h"
#include "features/chat_list/controllers/chat_screen_rules.h"

namespace tamrix::testing {

// The notes chat's visibility switch, kept in memory: a change is told at once.
class RecordingNotes final : public ChatListNotes {
public:
  int64_t id = ChatScreenRules::kDefaultNotesChatId;
  bool visible = true;
  int64_t notesChatId() const override { return id; }
  bool isVisible() const override { return visible; }
  QCoro::Task<void> setVisible(bool value) override {
    visible = value;
    Q_EMIT changed();
    co_return;
  }
};

}  // namespace tamrix::testing
