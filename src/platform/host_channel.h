#pragma once

#include "core/errors/app_exception.h"
#include "platform/host_audio_frames.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace tamrix::platform {

// A method the host does not answer on this platform.
class HostChannelNotSupportedException : public AppException {
public:
  HostChannelNotSupportedException(const QString& channel, const QString& method)
      : AppException(QStringLiteral("%1.%2 is not supported on this platform").arg(channel, method)) {}
};

// A failure reported by a host handler: its code and text.
class HostChannelException : public AppException {
public:
  HostChannelException(QString code, const QString& message) : AppException(message), _code(std::move(code)) {}
  const QString& code() const { return _code; }

private:
  QString _code;
};

// Events the host pushes on one event channel.
class HostEventChannel : public QObject {
  Q_OBJECT
public:
  explicit HostEventChannel(QString name, QObject* parent = nullptr) : QObject(parent), _name(std::move(name)) {}
  const QString& name() const { return _name; }

Q_SIGNALS:
  void published(const QVariant& payload);

private:
  QString _name;
};

// The named channels between the program and its host shell, `com.tamrix.app/<name>`.
// Handlers are registered per (channel, method) by the platform layer that can answer them;
// a call nobody answers fails with `HostChannelNotSupportedException`.
class HostChannel : public QObject {
  Q_OBJECT
public:
  using Handler = std::function<QCoro::Task<QVariant>(QVariant arguments)>;
  static constexpr const char* kPrefix = "com.tamrix.app/";

  explicit HostChannel(QObject* parent = nullptr);

  // `channel` may be the short name ("dock_badge") or the full one.
  static QString fullName(const QString& channel);

  void setHandler(const QString& channel, const QString& method, Handler handler);
  void removeHandler(const QString& channel, const QString& method);
  bool hasHandler(const QString& channel, const QString& method) const;

  QCoro::Task<QVariant> invoke(QString channel, QString method, QVariant arguments = {});

  // The event channel of this name (created on first use).
  HostEventChannel* events(const QString& channel);
  void publish(const QString& channel, const QVariant& payload);

  // The side door for a call's audio frames, beside "quic_audio" and "quic_audio_capture".
  HostAudioFrames& audioFrames() { return _audioFrames; }

private:
  std::map<std::pair<QString, QString>, Handler> _handlers;
  std::map<QString, HostEventChannel*> _events;
  HostAudioFrames _audioFrames;
};

}  // namespace tamrix::platform
