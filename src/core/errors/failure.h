#pragma once

#include <QString>

namespace tamrix {

// The failure side of an either-result. Two failures are equal when they are of the same kind
// and carry the same message. The text form of a failure is its kind's name, not its message.
class Failure {
public:
  enum class Kind { server };

  static Failure server(QString message) { return Failure(Kind::server, std::move(message)); }

  Kind kind() const { return _kind; }
  const QString& message() const { return _message; }
  QString toString() const { return QStringLiteral("ServerFailure"); }

  bool operator==(const Failure&) const = default;

private:
  Failure(Kind kind, QString message) : _kind(kind), _message(std::move(message)) {}

  Kind _kind;
  QString _message;
};

// The one concrete failure the repositories return.
inline Failure ServerFailure(QString message) { return Failure::server(std::move(message)); }

}  // namespace tamrix
