#pragma once

#include <QObject>
#include <QString>

namespace tamrix {

// The four values of the session that the router's sign-in rule depends on.
struct RouterAuthSnapshot {
  bool authenticated = false;
  QString activeAccountId;  // the six-character slot id; empty when signed out
  bool hasTokenAndUser = false;
  bool deviceLinkRequired = false;

  bool operator==(const RouterAuthSnapshot&) const = default;
};

// Tells the router to evaluate its redirects again. `update` notifies only when one of the four
// values differs from those of the previous notification, so unrelated session changes leave the
// router alone.
class RouterRefreshNotifier : public QObject {
  Q_OBJECT
public:
  explicit RouterRefreshNotifier(QObject* parent = nullptr) : QObject(parent) {}

  void update(const RouterAuthSnapshot& snapshot) {
    if (snapshot == _last) return;
    _last = snapshot;
    Q_EMIT changed();
  }
  const RouterAuthSnapshot& lastNotified() const { return _last; }

Q_SIGNALS:
  void changed();

private:
  RouterAuthSnapshot _last;
};

// What the router reads of the session (the sessions service implements it).
class RouterAuthState {
public:
  virtual ~RouterAuthState() = default;
  virtual RouterAuthSnapshot routerAuthSnapshot() const = 0;
  virtual RouterRefreshNotifier& routerRefreshNotifier() = 0;
};

}  // namespace tamrix
