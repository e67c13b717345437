#pragma once

// The session of an account's open conversation, built as the program's open conversation builds
// it: over the account's controller, with the account's draft store and the process's toasts.
#include "features/conversation/controller/conversation_fixture.h"
#include "features/conversation/screen_state/conversation_session.h"

#include <memory>

namespace tamrix::testing {

inline std::unique_ptr<ConversationSession> openSession(ConversationAccount& account,
                                                        ChatConversationScreenParams params,
                                                        ChatConversationScreenPorts ports,
                                                        ChatController* controller = nullptr) {
  return std::make_unique<ConversationSession>(controller ? *controller : *account.controller, *account.prefs,
                                               std::move(params), std::move(ports),
                                               ConversationSession::processToasts());
}

// The state of a test's open session, read as the state itself; `reset` closes the session.
struct SessionState {
  std::unique_ptr<ConversationSession> session;
  SessionState& operator=(std::unique_ptr<ConversationSession> opened) {
    session = std::move(opened);
    return *this;
  }
  ChatConversationScreenState* get() const { return session ? &session->state() : nullptr; }
  ChatConversationScreenState* operator->() const { return get(); }
  ChatConversationScreenState& operator*() const { return session->state(); }
  explicit operator bool() const { return bool(session); }
  void reset() { session.reset(); }
};

}  // namespace tamrix::testing
