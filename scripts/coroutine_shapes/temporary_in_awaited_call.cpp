// A braced temporary or a conditional expression among the arguments of an awaited call: GCC 12
// destroys the temporary twice (the heap was corrupted in a two-party call and in the bot pages).
// Lines marked "rejected" must be reported.
#include <QCoroTask>
#include <QString>

struct Description {
  QString type;
  QString sdp;
};

QCoro::Task<int> apply(int peer, Description description);
QCoro::Task<int> send(QString path, QString body);
QCoro::Task<int> open(QString id);

QCoro::Task<int> caller(bool restart, const QString& id) {
  const int first = co_await apply(1, Description{QStringLiteral("offer"), QString()});  // rejected
  const int second = co_await send(QStringLiteral("/x"), {});                            // rejected
  const int third = co_await open(restart ? id : QString());                             // rejected
  // Built first and named: the temporary lives in the frame until the call is done.
  const Description description{QStringLiteral("answer"), QString()};
  const int fourth = co_await apply(2, description);
  const QString chosen = restart ? id : QString();
  const int fifth = co_await open(chosen);
  // Parentheses make no braced temporary; a lambda's own body is no argument.
  const int sixth = co_await open(QString(id));
  co_return first + second + third + fourth + fifth + sixth;
}
