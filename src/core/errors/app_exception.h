#pragma once

#include <QString>

#include <exception>
#include <string>

namespace tamrix {

// The exception that services throw at their boundaries. `message()` is the text a person
// reads (Russian for user-facing errors); `toString()` is the text form callers log and parse,
// "Exception: <message>" for the plain kind, and subclasses may give their own.
class AppException : public std::exception {
public:
  explicit AppException(QString message);
  ~AppException() override = default;

  const QString& message() const { return _message; }
  virtual QString toString() const;
  const char* what() const noexcept override { return _what.c_str(); }

private:
  QString _message;
  std::string _what;
};

// The text of a caught exception for logs and classification: any exception's `what()` (an
// `AppException`'s message), or `fallback` for something that is no `std::exception`; empty for
// no exception at all.
QString exceptionMessage(const std::exception_ptr& error, const QString& fallback);
// The same, with an `AppException` in its `toString()` form ("Exception: <message>" and the like).
QString exceptionString(const std::exception_ptr& error, const QString& fallback);

}  // namespace tamrix
