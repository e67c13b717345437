#pragma once

#include "core/json.h"
#include "support/fake_service.h"

#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace tamrix {
class Clock;
}

namespace tamrix::testing {

class FakeAuthServer;
class FakeChatServer;

// Each account's notes, answered for real by the loopback service: its notes chat (`GET
// /chat/notes`, a chat of type "notes" titled "Заметки", made on first ask; its messages, uploads
// and files are the chat store's) and its preferences document (`GET`/`POST /user-preferences`,
// kept whole as posted). Tests script how the notes chat is answered and may hold preference reads.
class FakeNotesServer {
public:
  enum class Resolution {
    normal,       // {"chat_id": id, "chat": {...}}
    idAsText,     // no "chat_id"; "chat": {"id": "<id>"}
    zero,         // {"chat_id": 0}
    stalled,      // the normal answer after `stallFor` of the test clock
    notFound,     // 404
    unavailable,  // 503
  };

  FakeNotesServer(FakeAuthServer& auth, FakeChatServer& chats);

  // Installs the routes under "/api/v1"; this object must outlive them.
  void install(FakeService& service);

  int64_t notesChatOf(const QString& slot);
  Json document(const QString& slot) const;
  void setDocument(const QString& slot, Json document) { _documents[slot] = std::move(document); }

  void setResolution(Resolution resolution) { _resolution = resolution; }
  // A stalled answer waits this long on `clock` (4 s unless told).
  void stallOn(Clock& clock, std::chrono::milliseconds by = std::chrono::milliseconds(4000)) {
    _clock = &clock;
    _stall = by;
  }
  // Preference reads wait, unanswered, until `releaseHeldReads` (then with the document as it is
  // at that moment).
  void holdReads(bool hold) { _holdReads = hold; }
  // Runs once, right after the next preference read was answered: what another device does
  // between a client's read and its write.
  void afterNextRead(std::function<void()> then) { _afterRead = std::move(then); }
  int heldReads() const { return static_cast<int>(_held.size()); }
  void releaseHeldReads();

private:
  FakeResponse _notesChat(const RecordedRequest& request);
  FakeResponse _preferences(const RecordedRequest& request);

  FakeAuthServer& _auth;
  FakeChatServer& _chats;
  std::map<QString, int64_t> _notesChats;  // slot -> chat id
  std::map<QString, Json> _documents;      // slot -> preferences document
  Resolution _resolution = Resolution::normal;
  Clock* _clock = nullptr;
  std::chrono::milliseconds _stall{4000};
  bool _holdReads = false;
  std::function<void()> _afterRead;
  struct Held {
    QPointer<QTcpSocket> socket;
    QString slot;
  };
  std::vector<Held> _held;
};

}  // namespace tamrix::testing
