#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QPointer>

class QWidget;

namespace tamrix {

class PagePorts;

// A call with a person of the contact book, from the contacts screen, its profile sheet or the
// contact details page: the person's direct chat (made when there is none), then that chat's call,
// coming back to where it started when the call ends.
class ContactCallStarter {
public:
  ContactCallStarter() = delete;

  // `person` carries `slot_id`, and `user_id` and `avatar_url` when known; `shown` is the view it
  // started from (for the window's size). Failures show a toast; nothing is thrown.
  static QCoro::Task<void> start(PagePorts pages, QPointer<QWidget> shown, Json person);
};

}  // namespace tamrix
