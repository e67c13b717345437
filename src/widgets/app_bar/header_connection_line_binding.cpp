/*
 * Links a line and a controller with two connections, one for each direction, and copies the
 * current status once.
 */
#include "widgets/app_bar/header_connection_line_binding.h"

#include "services/connectivity/connection_status_line_controller.h"
#include "widgets/app_bar/header_connection_line.h"

#include <QPointer>

namespace tamrix {

void HeaderConnectionLineBinding::bind(HeaderConnectionLine* line, ConnectionStatusLineController* controller) {
  // The pointer is not kept because the constructor makes the line its parent, which deletes it.
  if (line && controller) new HeaderConnectionLineBinding(line, controller);
}

HeaderConnectionLineBinding::HeaderConnectionLineBinding(HeaderConnectionLine* line,
                                                         ConnectionStatusLineController* controller)
    : QObject(line) {
  QPointer<ConnectionStatusLineController> guard(controller);
  connect(controller, &ConnectionStatusLineController::specChanged, line, [line, guard] {
    if (guard) line->setStatus(guard->shownStatus());
  });
  connect(line, &HeaderConnectionLine::dismissRequested, controller, [guard] {
    if (guard) guard->dismissCurrent();
  });
  // The signal reports later changes, so a status already present has to be fetched here.
  line->setStatus(controller->shownStatus());
}

}  // namespace tamrix
