#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

class ApiService;

// The contacts area's calls of the service: a contact's nickname and removal, a person's server
// profile text and avatar gallery, and the direct chat with an account. Slot ids enter paths only
// as encoded segments, user ids as decimal integers.
class ContactsApi : public QObject {
  Q_OBJECT
public:
  // The chat `POST /chat/by-slot` answered: its id and the title to show.
  struct OpenedChat {
    int64_t chatId = 0;
    QString title;
  };

  explicit ContactsApi(ApiService& api, QObject* parent = nullptr);

  // What relative picture addresses resolve against.
  QString baseUrl() const;

  // PATCH and DELETE `/contacts/<slot>`; throw "Некорректный Slot ID" for a slot that makes no path.
  QCoro::Task<void> rename(QString slotId, QString nickname);
  QCoro::Task<void> remove(QString slotId);
  // The `about` text of the person's server profile; none when it cannot be read.
  QCoro::Task<std::optional<QString>> about(QString slotId);
  // The person's avatar gallery as the server answers it; an empty map for an id of no one.
  QCoro::Task<Json> avatars(int64_t userId);
  // The direct chat with account `slotId`, found or made; none when the answer names no chat.
  QCoro::Task<std::optional<OpenedChat>> openChatBySlot(QString slotId);

  // "/contacts/<slot>", "/crypto-users/<slot>" and "/users/<id>/avatars"; none for an id that
  // cannot enter a path.
  static std::optional<QString> contactPath(const QString& slotId);
  static std::optional<QString> profilePath(const QString& slotId);
  static std::optional<QString> avatarsPath(int64_t userId);

private:
  ApiService& _api;
};

}  // namespace tamrix
