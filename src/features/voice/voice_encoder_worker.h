#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QThreadPool>

#include <memory>

namespace tamrix {

class VoiceAacEncoder;

// Runs one recording's encoder off the UI thread. Every step is queued on a pool of one thread,
// so chunks reach the encoder in the order they were captured and never two at once.
class VoiceEncoderWorker {
public:
  VoiceEncoderWorker();
  ~VoiceEncoderWorker();

  // Starts a new file (a previous one not finished is dropped); the error text, empty on success.
  QCoro::Task<QString> open(QString path);
  // Queues captured 16-bit samples; nothing happens once the file has failed.
  void write(QByteArray pcm);
  // Completes once the trailer is written: true when the file is whole.
  QCoro::Task<bool> finish();
  // Waits for queued work and drops the file unfinished.
  void abandon();

private:
  QThreadPool _pool;
  std::shared_ptr<VoiceAacEncoder> _encoder;
};

}  // namespace tamrix
