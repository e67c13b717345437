// The pull of the newest page from the server, after an app resume too; its rows are merged by
// the conversation's `ChatOutgoingReconcile`.
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/chat/domain/entities/message_ownership_resolver.h"
#include "features/chat/domain/repositories/chat_repository.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/controller/chat_controller_session.h"
#include "logging/remote_logger_service.h"
#include "utils/type_helpers.h"

#include <exception>

namespace tamrix {
namespace {

QString refreshErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

}  // namespace

bool ChatController::_isOwn(const Message& message) const {
  return MessageOwnershipResolver::isMine(message, _authProvider.currentSlotId(), _currentUserId());
}

// --- Pulling the newest page --------------------------------------------------------------------

QCoro::Task<void> ChatController::refreshLatest() { return _refreshLatest(QPointer<ChatController>(this)); }

// The controller comes in as a `QPointer` because it can be destroyed while the fetch is
// suspended. A call is dropped without an error when the controller is disposed, when a pull is
// already running, or when the last one began less than `kRefreshMinInterval` ago.
QCoro::Task<void> ChatController::_refreshLatest(QPointer<ChatController> self) {
  if (!self || self->_isDisposed || self->_isRefreshing) co_return;
  const QDateTime now = self->_clock.nowUtc();
  if (self->_lastRefreshAt && self->_lastRefreshAt->msecsTo(now) < kRefreshMinInterval.count()) co_return;
  // Stamped before the fetch, so a pull that fails counts against the interval just as a
  // successful one does.
  self->_lastRefreshAt = now;
  self->_isRefreshing = true;
  self->_timeline.notifyListeners();
  const int64_t chatId = self->chatId;
  ChatRepository* repository = &self->_repository;
  std::exception_ptr failure;
  std::optional<Result<QList<Message>>> result;
  try {
    auto fetch = repository->getMessages(chatId, std::nullopt, true, kPageSize);
    result.emplace(co_await std::move(fetch));
  } catch (...) {
    failure = std::current_exception();
  }
  // With the controller gone there is no flag to reset and nobody to notify.
  if (!self) co_return;
  if (!failure && result) {
    try {
      // A failed `Result` is logged as a warning and leaves the rows and status alone. An
      // exception, whether from the fetch or from merging the rows here, ends up in `failure` and
      // is reported below. Both ways reach the end, where `_isRefreshing` is cleared; without
      // that, later pulls would be refused.
      if (!result->ok()) {
        const QString text = result->failure().message();
        self->_logger.warning(QStringLiteral("refreshLatest failed: %1").arg(text));
        self->_remote().w(QStringLiteral("CHAT_REFRESH: Не удалось обновить чат"), text, std::nullopt,
                          Json{{"chatId", chatId}, {"failure", toStd(text)}});
      } else {
        self->_onBackgroundMessagesLoaded(chatId, result->value());
        // A page that arrived proves the chat can be shown, so an earlier error state is lifted;
        // other states stay as they are.
        if (self->_status == ChatStatus::error) {
          self->_status = ChatStatus::loaded;
          self->_timeline.notifyListeners();
        }
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    const QString text = refreshErrorText(failure);
    self->_logger.warning(QStringLiteral("refreshLatest error: %1").arg(text));
    self->_remote().e(QStringLiteral("CHAT_REFRESH: Исключение при обновлении"), text, std::nullopt,
                      Json{{"chatId", chatId}});
  }
  self->_isRefreshing = false;
  self->_timeline.notifyListeners();
}

QCoro::Task<void> ChatController::refreshAfterAppResumed() {
  // Taken before the first suspension, because `this` may be dangling once the coroutine resumes.
  // The decryption retry runs even if `refreshLatest` returned early on its interval.
  QPointer<ChatController> self(this);
  if (_isDisposed) co_return;
  auto refresh = refreshLatest();
  co_await std::move(refresh);
  if (!self || self->_isDisposed) co_return;
  // The member reload belongs to the members stage, which lands with it.
  auto retry = self->retryPendingDecryptions();
  co_await std::move(retry);
}

QCoro::Task<void> ChatController::retryPendingDecryptions() {
  QPointer<ChatController> self(this);
  if (_isDisposed) co_return;
  try {
    auto retry = _repository.retryPendingDecryptionsFromCache(chatId);
    co_await std::move(retry);
  } catch (const std::exception& e) {
    if (self)
      self->_logger.warning(
          QStringLiteral("⚠️ Retry pending decryptions failed: %1").arg(QString::fromUtf8(e.what())));
  }
}

}  // namespace tamrix
