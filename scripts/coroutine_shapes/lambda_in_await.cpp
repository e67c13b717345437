// A capturing lambda built inside an awaited expression: GCC 12 destroys the closure twice (the
// program's heap was corrupted about one run in seven). Lines marked "rejected" must be reported.
#include <QCoroTask>

#include <functional>

QCoro::Task<int> load(std::function<void(int)> progress);
QCoro::Task<int> run(std::function<QCoro::Task<int>()> body);

QCoro::Task<int> caller(int* seen) {
  const int first = co_await load([seen](int step) { *seen = step; });  // rejected
  const int second = co_await load([&](int step) { *seen += step; });   // rejected
  const int third = co_await run([seen]() -> QCoro::Task<int> {         // rejected
    co_return *seen;
  });
  // Built first and named: the closure lives in the frame until the call is done.
  auto report = [seen](int step) { *seen = step; };
  auto loading = load(report);
  const int fourth = co_await loading;
  // No captures: nothing to destroy twice.
  const int fifth = co_await load([](int) {});
  int values[2] = {first, second};
  const int sixth = co_await load(std::function<void(int)>(nullptr)) + values[0];
  co_return third + fourth + fifth + sixth;
}
