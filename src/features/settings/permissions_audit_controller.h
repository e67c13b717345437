/*
 * Sets the boundary between the sheet and the permission calls: work is done by functions passed
 * in, and results come out through getters and the changed signal. The static helpers need no
 * controller. refresh and requestMissing do not wait for an asynchronous answer, so callers read
 * the getters again on changed.
 */
#pragma once

#include "services/host/permission_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

// The permissions audit sheet's state: the statuses of the three audited permissions, a repeat
// request for the missing ones and its result line. Dropped with the sheet.
class PermissionsAuditController : public QObject {
  Q_OBJECT
public:
  // A function may be empty: without check the read fails, without requestMissing the request ends
  // in an error message, and without openSettings nothing happens.
  struct Ports {
    std::function<QCoro::Task<PermissionStatuses>()> check;
    std::function<QCoro::Task<PermissionAuditResult>()> requestMissing;
    std::function<QCoro::Task<void>()> openSettings;
  };

  struct Item {
    QString key;
    QString label;
    bool critical;
  };
  enum class Phase { loading, failed, shown };
  enum class Tone { grey, green, orange, redAccent };

  explicit PermissionsAuditController(Ports ports, QObject* parent = nullptr);

  static const std::vector<Item>& items();
  static Tone statusTone(const std::optional<PermissionStatus>& status);
  static int grantedCount(const PermissionStatuses& statuses);
  static int criticalMissing(const PermissionStatuses& statuses);
  // "2 / 3 выдано  ·  1 критичные"
  static QString summaryText(const PermissionStatuses& statuses);
  static Tone summaryTone(const PermissionStatuses& statuses);
  static QString resultLine(const PermissionAuditResult& result);

  Phase phase() const { return _phase; }
  const PermissionStatuses& statuses() const { return _statuses; }
  bool requesting() const { return _requesting; }
  const std::optional<QString>& message() const { return _message; }

  void refresh();
  void requestMissing();
  void openSettings();

Q_SIGNALS:
  void changed();

private:
  static QCoro::Task<void> _runCheck(QPointer<PermissionsAuditController> self, uint64_t generation);
  static QCoro::Task<void> _runRequest(QPointer<PermissionsAuditController> self);

  Ports _ports;
  Phase _phase = Phase::loading;
  // Filled by the first successful read or request and kept through later failures, so look at the
  // phase as well.
  PermissionStatuses _statuses;
  bool _requesting = false;
  std::optional<QString> _message;
  // Raised by each refresh and each successful request; a read may write only while its own number
  // still matches.
  uint64_t _generation = 0;
};

}  // namespace tamrix
