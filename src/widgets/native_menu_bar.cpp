/*
 * Builds the application menu and turns each triggered item into a `menuItemSelected` call on the
 * host channel, carrying the item's id. Menu clicks, shortcuts and direct calls all go through
 * `select`, which starts a coroutine and does not wait for its result.
 */
#include "widgets/native_menu_bar.h"

#include "logging/logger.h"
#include "platform/host_channel.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QVariantMap>

namespace tamrix {

namespace {

// `id` is taken by value so that the coroutine still owns it after `select` has returned;
// `channel` is a bare pointer and has to outlive the call. Nobody awaits the task, so a failure is
// logged here.
QCoro::Task<void> send(platform::HostChannel* channel, QString id) {
  try {
    auto call =
        channel->invoke(QStringLiteral("menu_actions"), QStringLiteral("menuItemSelected"), QVariantMap{{"id", id}});
    co_await call;
  } catch (const std::exception& e) {
    // Nobody listens yet: the program installs its handler with its router.
    AppLogger::instance().w(QStringLiteral("menu command not delivered: ") + id + QLatin1Char(' ') +
                            QString::fromUtf8(e.what()));
  }
}

}  // namespace

NativeMenuBar::NativeMenuBar(platform::HostChannel& channel, QWidget* parent) : QMenuBar(parent), _channel(channel) {
  setObjectName(QStringLiteral("native_menu_bar"));
  QMenu* menu = addMenu(QStringLiteral("Tamrix"));
  struct Item {
    const char* id;
    const char* label;
    QKeySequence keys;
  };
  const Item items[] = {
      {"new_chat", "Новый чат", QKeySequence::New},
      {"search", "Поиск", QKeySequence::Find},
      // The standard key for preferences is empty on most Linux desktops.
      {"settings", "Настройки", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
  };
  for (const Item& item : items) {
    QAction* action = menu->addAction(QString::fromUtf8(item.label));
    action->setObjectName(QLatin1String(item.id));
    action->setShortcut(item.keys);
    const QString id = QLatin1String(item.id);
    // Captures its own copy of the id, because `items` and the loop's locals are gone when the
    // action fires.
    connect(action, &QAction::triggered, this, [this, id] { select(id); });
  }
}

void NativeMenuBar::select(const QString& id) { send(&_channel, id); }

}  // namespace tamrix
