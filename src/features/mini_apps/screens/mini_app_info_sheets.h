#pragma once

#include "features/mini_apps/data/mini_app.h"

#include <QCoroTask>
#include <QPointer>

class QWidget;

namespace tamrix {

class GlassOverlay;

// The two sheets about one app that is not installed yet: its details (what it is, who made it,
// the raw scopes) and the permission prompt (the scopes in words). Both answer true to install
// and open.
class MiniAppInfoSheets {
public:
  MiniAppInfoSheets() = delete;

  // "Установить и открыть" closes with true, "Закрыть" with false.
  static GlassOverlay* openDetail(QWidget* window, const MiniApp& app);
  // "Установить и открыть" closes with true, "Отмена" with false.
  static GlassOverlay* openPermissions(QWidget* window, const MiniApp& app);
  // True only for "Установить и открыть"; a dismissal is false.
  static QCoro::Task<bool> answer(QPointer<GlassOverlay> overlay);
};

}  // namespace tamrix
