/*
 * Says yes only when the last check result is an object whose `updateAvailable` is the boolean
 * true; null, a missing key or the text "true" all mean no.
 */
#include "providers/update_provider.h"

namespace tamrix {

bool UpdateProvider::isUpdateAvailable() const {
  const Json result = checkResult();
  if (!result.is_object()) return false;
  const auto it = result.find("updateAvailable");
  return it != result.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace tamrix
