#pragma once

#include <QString>

namespace tamrix {

// The program's console lines (standard error), written in the order they were given by a thread
// of their own. A line costs its caller a copy into memory: a terminal or a pipe that reads
// slowly, or a machine busy elsewhere, no longer holds up the event loop, and lines that come
// together reach the console in one write. `lineNow` is for what must be out before the call
// returns (an error the program may not live past): it writes every line given before it, then
// its own. What is still queued when the process exits normally is written on the way out.
class ConsoleWriter {
public:
  static void line(const QString& text);
  static void lineNow(const QString& text);
  // Every line given so far is on the console when this returns.
  static void flush();
};

}  // namespace tamrix
