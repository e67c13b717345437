#pragma once

#include "core/json.h"

#include <QString>

namespace tamrix {

// Who sent a `contact_request` event, and how a failed add-back reads to the user.
struct ContactRequestRules {
  struct Sender {
    QString slotId;  // empty when the event names none
    QString name;
    bool operator==(const Sender&) const = default;
  };

  // `from_slot_id` (else inside `data`), `from_name` (else inside `data`, else the slot id), as texts.
  static Sender senderOf(const Json& event);
  // The error toast of a failed add-back, by the error's text in lower case.
  static QString errorToastText(const QString& error);
};

}  // namespace tamrix
