#pragma once

#include "features/conversation/screen_state/chat_conversation_screen_state.h"

#include <QWidget>

#include <functional>

namespace tamrix {

class GlassOverlay;

// The plain glass sheet of a user's profile opened from the conversation, until the profile
// screens bring theirs: the avatar and name, "Написать сообщение", "Показать QR-код" when the
// contact's key allows it and "Позвонить" while calls can start. Each button closes the sheet
// before its action runs.
class ConversationProfileSheet {
public:
  static constexpr double kBarrierDark = 0.55;
  static constexpr double kBarrierLight = 0.25;

  struct Actions {
    std::function<void()> writeMessage;
    std::function<void()> showQr;
    std::function<void()> call;
  };

  ConversationProfileSheet() = delete;

  // The name the sheet shows: the profile's own, else the name on the QR card.
  static QString nameOf(const ProfileSheetVM& vm);
  // Opens without waiting; the buttons offered follow the sheet's values.
  static GlassOverlay* open(QWidget* window, const ProfileSheetVM& vm, Actions actions);
};

}  // namespace tamrix
