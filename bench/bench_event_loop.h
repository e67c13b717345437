#pragma once
// The application object and the coroutine runner the benchmarks share: a benchmark body is plain
// code, so each awaited call runs in a nested event loop until it is done.
#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>

#include <optional>
#include <utility>

namespace tamrix::bench {

inline QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "tamrix_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

template <typename T>
T run(QCoro::Task<T> task) {
  app();
  std::optional<T> value;
  QEventLoop loop;
  auto runner = [](QCoro::Task<T> t, std::optional<T>* out, QEventLoop* l) -> QCoro::Task<void> {
    *out = co_await std::move(t);
    l->quit();
  };
  auto started = runner(std::move(task), &value, &loop);
  if (!value) loop.exec();
  return std::move(*value);
}

}  // namespace tamrix::bench
