/*
 * Wraps the contact, profile, avatar and chat requests as coroutines that take their arguments by
 * value, so these stay valid while a request is pending. Path builders give none for an unusable
 * id, and each caller decides what that means: an exception for a change, an empty result for a
 * read.
 */
#include "features/contacts/data/contacts_api.h"

#include "core/errors/app_exception.h"
#include "services/api/api_service.h"
#include "services/chat/chat_endpoints.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

namespace tamrix {
namespace {

// None means the reply has no `user` object or no `about` in it; an `about` that is there gives a
// text, even an empty one.
std::optional<QString> aboutOf(const Json& reply) {
  const Json* user = mapread::present(reply, "user");
  if (!user || !user->is_object()) return std::nullopt;
  const Json* text = mapread::present(*user, "about");
  return text ? std::optional<QString>(mapread::textOr(text)) : std::nullopt;
}

}  // namespace

ContactsApi::ContactsApi(ApiService& api, QObject* parent) : QObject(parent), _api(api) {}

QString ContactsApi::baseUrl() const { return _api.baseUrl(); }

// Trims the slot before encoding it, whereas `profilePath` encodes it as given.
std::optional<QString> ContactsApi::contactPath(const QString& slotId) {
  const auto segment = ApiService::encodePathSegment(slotId.trimmed());
  if (!segment) return std::nullopt;
  return QStringLiteral("/contacts/") + *segment;
}

std::optional<QString> ContactsApi::profilePath(const QString& slotId) {
  const auto segment = ApiService::encodePathSegment(slotId);
  if (!segment) return std::nullopt;
  return QStringLiteral("/crypto-users/") + *segment;
}

std::optional<QString> ContactsApi::avatarsPath(int64_t userId) {
  if (userId < 1) return std::nullopt;
  return QStringLiteral("/users/%1/avatars").arg(userId);
}

// The exception for a bad slot is thrown inside the coroutine, so it reaches the caller when the
// task is awaited, as a failed request's does.
QCoro::Task<void> ContactsApi::rename(QString slotId, QString nickname) {
  const auto path = contactPath(slotId);
  if (!path) throw AppException(QStringLiteral("Некорректный Slot ID"));
  auto patching = _api.patch(*path, Json{{"nickname", toStd(nickname.trimmed())}});
  co_await patching;
}

QCoro::Task<void> ContactsApi::remove(QString slotId) {
  const auto path = contactPath(slotId);
  if (!path) throw AppException(QStringLiteral("Некорректный Slot ID"));
  auto deleting = _api.del(*path);
  co_await deleting;
}

// Does not tell a bad slot, a failed request and a missing text apart: all three give none.
QCoro::Task<std::optional<QString>> ContactsApi::about(QString slotId) {
  const auto path = profilePath(slotId);
  if (!path) co_return std::nullopt;
  std::optional<QString> text;
  try {
    auto asking = _api.get(*path);
    const Json reply = co_await asking;
    text = aboutOf(reply);
  } catch (...) {
    // The caller keeps the text it has.
  }
  co_return text;
}

// Only the unusable id is answered quietly; a failed request throws to the awaiting caller.
QCoro::Task<Json> ContactsApi::avatars(int64_t userId) {
  const auto path = avatarsPath(userId);
  if (!path) co_return Json::object();
  auto fetching = _api.get(*path);
  Json reply = co_await fetching;
  co_return reply;
}

QCoro::Task<std::optional<ContactsApi::OpenedChat>> ContactsApi::openChatBySlot(QString slotId) {
  auto posting = ChatEndpoints(_api).chatBySlot(slotId);
  const Json reply = co_await posting;
  std::optional<OpenedChat> opened;
  const Json* id = mapread::present(reply, "id");
  // An id that does not convert to an integer counts as no chat.
  const auto chatId = id ? safeInt(*id) : std::nullopt;
  if (!chatId) co_return opened;
  const QString title = mapread::textOr(mapread::present(reply, "contact_name")).trimmed();
  // A blank contact name falls back to the slot id, so the chat has a title to show.
  opened = OpenedChat{*chatId, title.isEmpty() ? slotId : title};
  co_return opened;
}

}  // namespace tamrix
