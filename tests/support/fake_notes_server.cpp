/*
 * Answers two routes of the loopback service, the notes chat and the preferences document. Both
 * handlers first turn the bearer token into an account slot and answer 401 without one; the slot
 * then keys the maps of chat ids and documents. Delayed answers go out through a stream callback
 * that either arms a timer on the test clock or parks the socket until `releaseHeldReads`, and
 * both paths end in `finish`.
 */
#include "support/fake_notes_server.h"

#include "core/clock.h"
#include "support/fake_auth_server.h"
#include "support/fake_chat_server.h"

#include <utility>

namespace tamrix::testing {

namespace {

FakeResponse failure(int status, const char* detail) { return FakeResponse::json(Json{{"detail", detail}}, status); }

// The document leaves two levels deep, so {"a":1} is answered as
// {"preferences":{"preferences":{"a":1}}}, while a POST carries it only one level deep.
Json documentAnswer(const Json& document) { return Json{{"preferences", Json{{"preferences", document}}}}; }

// The answers that wait send their head at once and their body later, as one chunk and the last
// one: a body that only the close ends can be read by the client's HTTP layer as a lost
// connection too, and the request sent again on a fresh one.
FakeResponse waiting(const Json& answer) {
  return FakeResponse::json(answer).withHeader("Transfer-Encoding", "chunked");
}

// Chunked coding wants the size in hexadecimal: a 26-byte body is announced as "1a". The body must
// not be empty, as a size of 0 is itself the end mark.
void finish(QTcpSocket* socket, const QByteArray& body) {
  // The client may have gone while the answer waited; the callers' QPointer is null then.
  if (!socket) return;
  socket->write(QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n");
  socket->disconnectFromHost();
}

}  // namespace

FakeNotesServer::FakeNotesServer(FakeAuthServer& auth, FakeChatServer& chats) : _auth(auth), _chats(chats) {}

void FakeNotesServer::install(FakeService& service) {
  service.on("GET", "/api/v1/chat/notes", [this](const RecordedRequest& request) { return _notesChat(request); });
  service.on("*", "/api/v1/user-preferences", [this](const RecordedRequest& request) { return _preferences(request); });
}

int64_t FakeNotesServer::notesChatOf(const QString& slot) {
  // A remembered id counts only while the chat store still has that chat; otherwise a new one is
  // made and its id replaces the old.
  if (const auto it = _notesChats.find(slot); it != _notesChats.end() && _chats.chat(it->second)) return it->second;
  const int64_t id = _chats.createChat(slot, {}, QStringLiteral("notes"), QStringLiteral("Заметки"));
  _notesChats[slot] = id;
  return id;
}

Json FakeNotesServer::document(const QString& slot) const {
  const auto it = _documents.find(slot);
  return it == _documents.end() ? Json::object() : it->second;
}

FakeResponse FakeNotesServer::_notesChat(const RecordedRequest& request) {
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return failure(401, FakeAuthServer::kInvalidToken);
  // The failing and zero answers return before `notesChatOf`, so asking under them creates no
  // chat.
  switch (_resolution) {
    case Resolution::notFound:
      return failure(404, "Not Found");
    case Resolution::unavailable:
      return failure(503, "Service Unavailable");
    case Resolution::zero:
      return FakeResponse::json(Json{{"chat_id", 0}});
    case Resolution::idAsText: {
      const int64_t id = notesChatOf(*slot);
      return FakeResponse::json(Json{{"chat", Json{{"id", std::to_string(id)}, {"type", "notes"}}}});
    }
    case Resolution::normal:
    case Resolution::stalled:
      break;
  }
  const int64_t id = notesChatOf(*slot);
  const Json answer = Json{{"chat_id", id}, {"chat", Json{{"id", id}, {"type", "notes"}, {"title", "Заметки"}}}};
  // Without a clock from `stallOn`, a stalled resolution answers at once.
  if (_resolution != Resolution::stalled || !_clock) return FakeResponse::json(answer);
  FakeResponse stalled = waiting(answer);
  const QByteArray body = stalled.body;
  Clock* clock = _clock;
  const auto by = _stall;
  // Captured by value because the callback runs after this method has returned; a later `stallOn`
  // does not change a wait already set up.
  stalled.stream = [clock, by, body](QTcpSocket* socket) {
    QPointer<QTcpSocket> guard(socket);
    // The socket owns the timer, so a dropped connection takes its pending answer with it.
    ClockTimer* timer = clock->createTimer(socket);
    timer->setSingleShot(true);
    QObject::connect(timer, &ClockTimer::timeout, socket, [guard, body] { finish(guard, body); });
    timer->start(by);
  };
  return stalled;
}

FakeResponse FakeNotesServer::_preferences(const RecordedRequest& request) {
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return failure(401, FakeAuthServer::kInvalidToken);
  if (request.method == "GET") {
    if (!_holdReads) {
      FakeResponse answer = FakeResponse::json(documentAnswer(document(*slot)));
      // The hook is emptied before it runs, so it may set the next one itself. The answer is
      // already built: if the hook turns {"a":1} into {"a":2}, this read still says 1 and the next
      // says 2.
      if (std::function<void()> then = std::exchange(_afterRead, {})) then();
      return answer;
    }
    FakeResponse held = waiting(Json::object());
    const QString owner = *slot;
    held.stream = [this, owner](QTcpSocket* socket) { _held.push_back(Held{socket, owner}); };
    return held;
  }
  if (request.method != "POST") return failure(405, FakeAuthServer::kBadRequest);
  const Json body = request.json().value_or(Json());
  if (!body.is_object() || !body.contains("preferences") || !body["preferences"].is_object())
    return failure(422, FakeAuthServer::kBadRequest);
  // Replaced, not merged: posting {"a":1} over {"b":2} leaves only "a".
  _documents[*slot] = body["preferences"];
  return FakeResponse::json(documentAnswer(_documents[*slot]));
}

void FakeNotesServer::releaseHeldReads() {
  // Holding stays as `holdReads` set it, so reads that arrive after this release may be parked
  // again.
  std::vector<Held> held = std::move(_held);
  _held.clear();
  for (const Held& h : held) finish(h.socket, dumpJson(documentAnswer(document(h.slot))));
}

}  // namespace tamrix::testing
