#pragma once

#include "features/chat/domain/entities/message.h"
#include "features/conversation/data/conversation_server.h"
#include "features/conversation/message_rules/inline_keyboard.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <tuple>

namespace tamrix {

class UrlOpener;

// What the conversation's list keeps of its bot messages between frames: the pressed and busy
// buttons of their keyboards and the spoilers the user revealed (they stay revealed while the
// conversation is open). Also carries out the buttons' taps.
class BotMessageInteractions : public QObject {
  Q_OBJECT
public:
  struct Deps {
    std::shared_ptr<ConversationServer> server = nullptr;  // no callbacks are sent without one
    UrlOpener* opener = nullptr;  // no links open without one
  };
  struct ButtonKey {
    QString messageId;  // `Message::stableMessageId`
    int row = 0;
    int column = 0;
    bool operator==(const ButtonKey&) const = default;
  };
  struct ButtonState {
    bool pressed = false;
    bool busy = false;
    bool operator==(const ButtonState&) const = default;
  };

  explicit BotMessageInteractions(Deps deps, QObject* parent = nullptr);

  ButtonState buttonState(const ButtonKey& key) const;
  void setPressed(const ButtonKey& key, bool pressed);

  // Ignored while the button is busy. A URL button hands its http or https link to the desktop's
  // default application; a callback button posts its data to the bot (busy ends at once, repeated
  // taps send one request each) and tells a failure with a toast while this object lives.
  // Completes when the tap's work is done.
  QCoro::Task<void> tap(Message message, ButtonKey key, InlineKeyboardButton button);

  QSet<int> revealedSpoilers(const QString& messageId) const { return _revealed.value(messageId); }
  void revealSpoiler(const QString& messageId, int entityIndex);

Q_SIGNALS:
  // A button's state or a message's revealed spoilers changed: its row is painted again.
  void messageChanged(const QString& messageId);

private:
  static QCoro::Task<void> _tap(QPointer<BotMessageInteractions> self, Message message, ButtonKey key,
                                InlineKeyboardButton button);
  void _setBusy(const ButtonKey& key, bool busy);

  Deps _deps;
  QHash<QString, ButtonState> _buttons;  // by `_buttonId`
  QHash<QString, QSet<int>> _revealed;
};

}  // namespace tamrix
