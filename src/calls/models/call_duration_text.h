#pragma once

#include <QString>

#include <chrono>

namespace tamrix {

// The one text of a call's length, in history rows, the details sheet and the running call's
// clock: "MM:SS" under an hour, "H:MM:SS" from one hour on, the fraction of a second cut off.
QString callDurationText(std::chrono::microseconds duration);

}  // namespace tamrix
