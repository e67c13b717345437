#pragma once

class QThreadPool;

namespace tamrix {

// The pool our own off-loop work runs on (file reads, decoding), apart from Qt's global pool: the
// program keeps the global pool to one thread because the toolkit's painting splits large fills
// and image conversions into tasks there, and a task of ours queued in front of them would make a
// paint wait for it.
QThreadPool& backgroundPool();

// Called once at start-up by the program (not by tests or tools): the global pool gets one thread,
// so that the toolkit's split painting wakes one thread instead of one per core (on a desktop with
// many cores those wake-ups cost more than the painting they spread).
void limitToolkitThreadPool();

}  // namespace tamrix
