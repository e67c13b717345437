/*
 * Turns `open`, `write` and `finish` into jobs on a one-thread pool, with the results of `open`
 * and `finish` awaited by the caller. Each job holds its own shared pointer to the encoder, so
 * clearing `_encoder` does not pull it from under queued work.
 */
#include "features/voice/voice_encoder_worker.h"

#include "features/voice/voice_aac_encoder.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <span>

namespace tamrix {

VoiceEncoderWorker::VoiceEncoderWorker() {
  _pool.setMaxThreadCount(1);
  // A negative timeout keeps the thread from expiring when idle between chunks.
  _pool.setExpiryTimeout(-1);
}

VoiceEncoderWorker::~VoiceEncoderWorker() { abandon(); }

QCoro::Task<QString> VoiceEncoderWorker::open(QString path) {
  abandon();
  auto encoder = std::make_shared<VoiceAacEncoder>();
  _encoder = encoder;
  QFuture<QString> opened =
      QtConcurrent::run(&_pool, [encoder, path] { return encoder->open(path) ? QString() : encoder->error(); });
  const QString error = co_await opened;
  co_return error;
}

void VoiceEncoderWorker::write(QByteArray pcm) {
  if (!_encoder || pcm.size() < 2) return;
  std::shared_ptr<VoiceAacEncoder> encoder = _encoder;
  (void)QtConcurrent::run(&_pool, [encoder, pcm] {
    encoder->write(std::span(reinterpret_cast<const int16_t*>(pcm.constData()), pcm.size() / 2));
  });
}

QCoro::Task<bool> VoiceEncoderWorker::finish() {
  // Taking the encoder out of the member first makes any later `write` a no-op, while the chunks
  // already queued still run before the trailer.
  std::shared_ptr<VoiceAacEncoder> encoder = std::exchange(_encoder, nullptr);
  if (!encoder) co_return false;
  QFuture<bool> finished = QtConcurrent::run(&_pool, [encoder] { return encoder->finish(); });
  const bool complete = co_await finished;
  co_return complete;
}

void VoiceEncoderWorker::abandon() {
  _encoder.reset();
  // Queued jobs are not cancelled: the calling thread blocks until they have run.
  _pool.waitForDone();
}

}  // namespace tamrix
