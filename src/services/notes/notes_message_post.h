#pragma once

#include "core/json.h"
#include "services/api/api_service.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>

namespace tamrix {

// The requests of the copy of older notes when no chat service sends for the notes
// (`NotesChatSender`): the plain bodies it builds itself go to the chat area's one message post,
// and with it through the account's one memory of first bodies, and its files to the one upload
// endpoint. Without one (and without a sender) the copy sends nothing and its notes wait for a
// later pass.
class NotesMessagePost {
public:
  virtual ~NotesMessagePost() = default;
  // `body` as a message of `chatId`; a repeat of a client message id posts the body that went first.
  virtual QCoro::Task<Json> postMessage(int64_t chatId, Json body, ApiPostOptions options) = 0;
  virtual QCoro::Task<Json> uploadFile(QString path, ApiUploadOptions options) = 0;
};

}  // namespace tamrix
