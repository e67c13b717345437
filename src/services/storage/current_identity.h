#pragma once

#include "core/json.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// What chat data needs of the signed-in session: the active account slot (the one source of the
// active account; boxes and keys are scoped by it), the numeric user id and the user record.
// The session layer implements it over its active-slot and auth state.
class CurrentIdentity : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  // The active slot id, trimmed and upper-cased; nullopt when no account is active.
  virtual std::optional<QString> activeSlotId() const = 0;
  virtual std::optional<int64_t> currentUserId() const = 0;
  // The signed-in user's record, or null.
  virtual Json currentUser() const = 0;

  // "AB12CD" from " ab12cd "; nullopt for none or blank.
  static std::optional<QString> normalizeSlotId(const std::optional<QString>& slot) {
    if (!slot) return std::nullopt;
    QString s = slot->trimmed().toUpper();
    if (s.isEmpty()) return std::nullopt;
    return s;
  }

Q_SIGNALS:
  // Emitted after each change of the active slot.
  void activeSlotChanged();
};

// An identity whose values are set directly: the stand-in until the session layer plugs in, and
// the identity of tests.
class ManualIdentity final : public CurrentIdentity {
  Q_OBJECT
public:
  using CurrentIdentity::CurrentIdentity;

  std::optional<QString> activeSlotId() const override { return _slot; }
  std::optional<int64_t> currentUserId() const override { return _userId; }
  Json currentUser() const override { return _user; }

  void setActiveSlot(const std::optional<QString>& slot) {
    const auto normalized = normalizeSlotId(slot);
    if (normalized == _slot) return;
    _slot = normalized;
    Q_EMIT activeSlotChanged();
  }
  void setUser(std::optional<int64_t> userId, Json user = nullptr) {
    _userId = userId;
    _user = std::move(user);
  }

private:
  std::optional<QString> _slot;
  std::optional<int64_t> _userId;
  Json _user;
};

}  // namespace tamrix
