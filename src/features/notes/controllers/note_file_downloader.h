#pragma once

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
// aborted, as the chat's downloads are. Gives the bytes written, none for a status outside 2xx
// (nothing is left at `target` then); network and write errors throw.
class NoteFileDownloader : public QObject {
  Q_OBJECT
public:
  NoteFileDownloader(Clock& clock, std::function<std::optional<QString>()> token, std::chrono::milliseconds stall,
                     QObject* parent = nullptr);
  ~NoteFileDownloader() override;

  QCoro::Task<std::optional<qint64>> download(QString url, QString target);

private:
  Clock& _clock;
  std::function<std::optional<QString>()> _token;
  std::chrono::milliseconds _stall;
  std::unique_ptr<QNetworkAccessManager> _network;
};

}  // namespace tamrix
