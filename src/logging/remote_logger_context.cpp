/*
 * Hands out fixed facts about the installation, taken either from the build or from the caller.
 */
#include "logging/remote_logger_context.h"

#include "platform/build_version.h"

namespace tamrix {

// The two nullopt values are the device id and the device name, in field order.
StaticRemoteLoggerContext::StaticRemoteLoggerContext()
    : _facts{platform::BuildVersion::current().version, QString::number(platform::BuildVersion::current().build),
             std::nullopt, std::nullopt} {}

StaticRemoteLoggerContext::StaticRemoteLoggerContext(QString baseUrl, RemoteLoggerDeviceFacts facts)
    : _baseUrl(std::move(baseUrl)), _facts(std::move(facts)) {}

QCoro::Task<RemoteLoggerDeviceFacts> StaticRemoteLoggerContext::deviceFacts() {
  RemoteLoggerDeviceFacts facts = _facts;  // a member named in `co_return` would be moved from
  co_return facts;
}

}  // namespace tamrix
