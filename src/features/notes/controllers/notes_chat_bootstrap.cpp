/*
 * Resolves the notes chat id and opens its conversation, reporting progress through one state and
 * the changed signal. start launches a coroutine that attaches, takes the known id or asks for
 * one, and then navigates, falling back to a built location when the navigation port is absent or
 * declines. Failures to attach or resolve are logged, and only the lack of a usable id ends in the
 * error state. The _navigated flag stops further runs until retry clears it.
 */
#include "features/notes/controllers/notes_chat_bootstrap.h"

#include "logging/logger.h"

#include <QUrl>
#include <QUrlQuery>

#include <exception>

namespace tamrix {

namespace {

constexpr int64_t kUnresolved = -900001;

bool usable(int64_t id) { return id > 0 && id != kUnresolved; }

}  // namespace

NotesChatBootstrap::NotesChatBootstrap(Ports ports, QObject* parent) : QObject(parent), _ports(std::move(ports)) {}

void NotesChatBootstrap::_setState(State state) {
  if (state == _state) return;
  _state = std::move(state);
  Q_EMIT changed();
}

void NotesChatBootstrap::start() {
  // The returned task is dropped on purpose: the coroutine runs on by itself, and the guard tells
  // it after a suspension whether the object still exists.
  auto run = _bootstrap(GuardedRun<NotesChatBootstrap>(this));
  Q_UNUSED(run);
}

void NotesChatBootstrap::retry() {
  _navigated = false;
  start();
}

void NotesChatBootstrap::cancel() {
  if (_ports.go) _ports.go(QStringLiteral("/?tab=0"));
}

QString NotesChatBootstrap::fallbackLocation(int64_t chatId, bool splitLayout) {
  QUrlQuery query;
  if (splitLayout) query.addQueryItem(QStringLiteral("chatId"), QString::number(chatId));
  query.addQueryItem(QStringLiteral("title"), kTitle);
  query.addQueryItem(QStringLiteral("type"), kType);
  // For id 42 the split layout gives "/?chatId=42&title=…&type=notes", the other
  // "/chat/42?title=…&type=notes".
  QUrl url(splitLayout ? QStringLiteral("/") : QStringLiteral("/chat/%1").arg(chatId));
  url.setQuery(query);
  return url.toString(QUrl::FullyEncoded);
}

void NotesChatBootstrap::_navigateDirectFallback(int64_t chatId) {
  if (!_ports.go) return;
  const bool split = _ports.isSplitLayout && _ports.isSplitLayout();
  _ports.go(fallbackLocation(chatId, split));
}

QCoro::Task<void> NotesChatBootstrap::_bootstrap(GuardedRun<NotesChatBootstrap> run) {
  NotesChatBootstrap* self = run.get();
  if (!self || self->_navigated) co_return;
  self->_setState(State{Phase::resolving, std::nullopt});
  try {
    if (self->_ports.attach) self->_ports.attach();
  } catch (const std::exception& error) {
    AppLogger::instance().d(QStringLiteral("NotesChatBootstrap: attach failed: ") + QString::fromUtf8(error.what()));
  }
  int64_t id = self->_ports.knownChatId ? self->_ports.knownChatId() : kUnresolved;
  if (!usable(id) && self->_ports.resolve) {
    try {
      auto resolving = self->_ports.resolve();
      const int64_t answer = co_await resolving;
      if (usable(answer)) id = answer;
    } catch (const std::exception& error) {
      AppLogger::instance().d(QStringLiteral("NotesChatBootstrap: resolve failed (offline?): ") +
                              QString::fromUtf8(error.what()));
    }
    // The object may have been destroyed during the await, so the pointer is read again before any
    // member is touched, after a failed resolve too.
    self = run.get();
    if (!self) co_return;
  }
  // Overlapping runs can both wait for an id; the one that comes second stops here.
  if (self->_navigated) co_return;
  if (!usable(id)) {
    self->_setState(State{Phase::error, kErrorMessage});
    co_return;
  }
  // Set before the signal and the port call, so a start made from inside either returns at once.
  self->_navigated = true;
  self->_setState(State{Phase::navigating, std::nullopt});
  const bool navigated = self->_ports.navigateToChat && self->_ports.navigateToChat(id);
  // Opening the conversation may destroy this object, hence the fresh look before the fallback.
  self = run.get();
  if (self && !navigated) self->_navigateDirectFallback(id);
}

}  // namespace tamrix
