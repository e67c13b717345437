/*
 * Hands out a byte array once from front to back, with `_offset` moving forward on each read and
 * nothing moving it back.
 */
#include "services/api/one_shot_request_body.h"

#include <algorithm>
#include <cstring>

namespace tamrix {

OneShotRequestBody::OneShotRequestBody(QByteArray data, QObject* parent) : QIODevice(parent), _data(std::move(data)) {
  open(QIODevice::ReadOnly);
}

// The base class adds what QIODevice has already buffered.
qint64 OneShotRequestBody::bytesAvailable() const { return (_data.size() - _offset) + QIODevice::bytesAvailable(); }

bool OneShotRequestBody::atEnd() const { return _offset >= _data.size() && QIODevice::bytesAvailable() == 0; }

qint64 OneShotRequestBody::readData(char* data, qint64 maxSize) {
  const qint64 count = std::min<qint64>(maxSize, _data.size() - _offset);
  // -1 signals the end of data, 0 only an empty request.
  if (count <= 0) return _offset >= _data.size() ? -1 : 0;
  std::memcpy(data, _data.constData() + _offset, static_cast<size_t>(count));
  _offset += count;
  return count;
}

}  // namespace tamrix
