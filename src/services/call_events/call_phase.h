#pragma once

#include <QString>

namespace tamrix {

// The phases of the one call of the process, as the call service publishes them.
enum class CallPhase { idle, preparing, ringingOut, ringingIn, connecting, connected, reconnecting, ended, failed };

// The phase's name ("ringingIn").
QString callPhaseName(CallPhase phase);

}  // namespace tamrix
