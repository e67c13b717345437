#pragma once

#include "core/json.h"
#include "support/fake_service.h"

#include <QObject>

#include <vector>

namespace tamrix::testing {

// The service's intake of client logs and device heartbeats: answers both as the service does and
// keeps every entry and heartbeat body it received, for tests to read.
class FakeClientLogSink : public QObject {
  Q_OBJECT
public:
  explicit FakeClientLogSink(FakeService& service, QObject* parent = nullptr);

  // Every log entry of every upload, oldest first.
  const std::vector<Json>& entries() const { return _entries; }
  const std::vector<Json>& heartbeats() const { return _heartbeats; }

private:
  std::vector<Json> _entries;
  std::vector<Json> _heartbeats;
};

}  // namespace tamrix::testing
