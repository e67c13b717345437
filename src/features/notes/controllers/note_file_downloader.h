#pragma once

#include "features/chat/data/repositories/message_forwarder.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tamrix {

class Clock;

// Fetches one server file of a note for forwarding into a file, chunk by chunk as it arrives (a
// large file never sits whole in memory): the bearer header only for our own file API, a redirect
// never taking it elsewhere, and a download that receives nothing for `stall` of the clock's time
// aborted, and one past `maxBytes` (a declared length or the bytes that came) cut, as the chat's
// forwards are. Gives the bytes written, none for a status outside 2xx (nothing is left at
// `target` then); network and write errors and a file too large throw.
class NoteFileDownloader : public QObject {
  Q_OBJECT
public:
  // The most a forwarded file may be: the bound of the chat's own forwards.
  static constexpr qint64 kMaxBytes = MessageForwarder::kMaxReuploadBytes;

  NoteFileDownloader(Clock& clock, std::function<std::optional<QString>()> token, std::chrono::milliseconds stall,
                     QObject* parent = nullptr, qint64 maxBytes = kMaxBytes);
  ~NoteFileDownloader() override;

  QCoro::Task<std::optional<qint64>> download(QString url, QString target);

private:
  Clock& _clock;
  std::function<std::optional<QString>()> _token;
  std::chrono::milliseconds _stall;
  qint64 _maxBytes;
  std::unique_ptr<QNetworkAccessManager> _network;
};

}  // namespace tamrix
