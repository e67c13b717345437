#pragma once

#include "features/chat_list/controllers/chat_list_notes.h"
#include "features/conversation/controller/notes_chat_port.h"
#include "services/notes/notes_chat_sender.h"

#include <QPointer>

#include <functional>

namespace tamrix {

class ChatService;
class NotesChatService;

// The window's notes service as its users see it: the chat list's notes row and switch, a
// conversation's notes links and actions, and the sends of the notes service through the window's
// chat service.
class NotesChatPorts : public ChatListNotes, public NotesChatPort, public NotesChatSender {
  Q_OBJECT
public:
  // `chat` gives the window's chat service once it is built (it comes after the notes service).
  NotesChatPorts(NotesChatService& notes, std::function<ChatService*()> chat, QObject* parent = nullptr);

  // ChatListNotes
  int64_t notesChatId() const override;
  bool isVisible() const override;
  QCoro::Task<void> setVisible(bool visible) override;

  // NotesChatPort
  QCoro::Task<int64_t> ensureServerBackedChatId(bool force) override;
  std::vector<NoteEntry> entries() const override;
  void deleteEntry(const QString& id) override;

  // NotesChatSender
  QCoro::Task<void> sendText(int64_t chatId, QString text, Json extraFields) override;
  QCoro::Task<void> sendFile(int64_t chatId, QString caption, QString path, QString name, QString mime,
                             QString clientMessageId) override;

private:
  QPointer<NotesChatService> _notes;
  std::function<ChatService*()> _chat;
};

}  // namespace tamrix
