/*
 * Decrypts an AES-256-GCM file into a temporary file beside the target, in three stages joined by
 * two bounded queues: a reader thread, the calling thread that runs the cipher, and a writer
 * thread. A null chunk ends a stream normally, while cancelling a queue frees whoever waits on it
 * after a failure. Plaintext reaches the disk before the tag is checked, so the target name is
 * taken last, after both joins and a matching tag.
 */
#include "services/playback/streamed_file_decryption.h"

#include <QFile>
#include <QTemporaryFile>

#include <openssl/evp.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace tamrix {

namespace {

// A bounded hand-over between two stages; a null array marks the end.
class ChunkQueue {
public:
  explicit ChunkQueue(size_t depth) : _depth(depth) {}
  void push(QByteArray chunk) {
    std::unique_lock lock(_mutex);
    // A full queue holds back its producer, which bounds memory: depth 3 with 4 MiB chunks queues
    // at most 12 MiB. The cancel flag is in the condition because a stopped consumer makes no more
    // room.
    _room.wait(lock, [&] { return _items.size() < _depth || _cancelled; });
    if (_cancelled) return;
    _items.push_back(std::move(chunk));
    _ready.notify_one();
  }
  // The next chunk; false once cancelled.
  bool pop(QByteArray& chunk) {
    std::unique_lock lock(_mutex);
    _ready.wait(lock, [&] { return !_items.empty() || _cancelled; });
    if (_cancelled) return false;
    chunk = std::move(_items.front());
    _items.pop_front();
    _room.notify_one();
    return true;
  }
  void cancel() {
    std::lock_guard lock(_mutex);
    _cancelled = true;
    _ready.notify_all();
    _room.notify_all();
  }
  bool cancelled() {
    std::lock_guard lock(_mutex);
    return _cancelled;
  }

private:
  size_t _depth;
  std::mutex _mutex;
  std::condition_variable _ready, _room;
  std::deque<QByteArray> _items;
  bool _cancelled = false;
};

const unsigned char* bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

}  // namespace

bool StreamedFileDecryption::decryptTo(const QString& source, const QString& target, const QByteArray& key,
                                       const QByteArray& nonce, const QByteArray& tag, const QDateTime& modified) {
  if (key.size() != 32 || nonce.isEmpty() || tag.size() != 16) return false;
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return false;
  QTemporaryFile out(target + QStringLiteral(".part-XXXXXX"));
  if (!out.open()) return false;
  out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // The nonce length has to be set after the cipher is chosen and before the nonce is passed, or
  // OpenSSL would assume its default of 12 bytes.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1)
    return false;

  ChunkQueue sealed(3), plain(3);
  bool readFailed = false, writeFailed = false;
  std::thread reader([&] {
    while (!sealed.cancelled()) {
      QByteArray chunk = in.read(kChunkBytes);
      if (chunk.isEmpty()) {
        // An empty read is either the end of the file or an error; the file's error state tells
        // them apart.
        readFailed = in.error() != QFileDevice::NoError;
        break;
      }
      sealed.push(std::move(chunk));
    }
    sealed.push(QByteArray());
  });
  std::thread writer([&] {
    QByteArray chunk;
    while (plain.pop(chunk) && !chunk.isNull()) {
      if (out.write(chunk) != chunk.size()) {
        writeFailed = true;
        plain.cancel();
        break;
      }
    }
  });

  bool ok = true;
  QByteArray chunk;
  while (ok && sealed.pop(chunk) && !chunk.isNull()) {
    QByteArray opened(chunk.size(), Qt::Uninitialized);
    int len = 0;
    ok = EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(opened.data()), &len, bytes(chunk),
                           int(chunk.size())) == 1;
    opened.truncate(len);
    if (ok && !opened.isEmpty()) plain.push(std::move(opened));
  }
  // Wakes a reader blocked on a full queue; without this the join below could wait forever.
  if (!ok) sealed.cancel();
  reader.join();
  QByteArray expected = tag;
  int tail = 0;
  unsigned char rest[16];
  const bool verified = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, expected.data()) == 1 &&
                        EVP_DecryptFinal_ex(ctx.get(), rest, &tail) == 1;
  // The end mark (a null chunk) lets the writer finish what it holds.
  plain.push(QByteArray());
  writer.join();
  // The threads write these flags without a lock, so they are read only after the joins. Flushing
  // here also keeps a late write from changing the modification time set next.
  if (!verified || readFailed || writeFailed || !out.flush()) return false;
  if (modified.isValid()) out.setFileTime(modified, QFileDevice::FileModificationTime);
  // Renamed over the target only once whole and verified.
  if (std::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
    return false;
  out.setAutoRemove(false);
  return true;
}

}  // namespace tamrix
