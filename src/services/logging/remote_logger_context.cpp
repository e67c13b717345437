/*
 * Supplies the remote logger with fixed device facts, either given by the caller or taken from the
 * build.
 */
#include "services/logging/remote_logger_context.h"

#include "build_info.h"

namespace tamrix {

// Only the version and build number are known here; the base URL stays at its default and the
// other two facts are empty.
StaticRemoteLoggerContext::StaticRemoteLoggerContext()
    : _facts{QString::fromUtf8(build::kAppVersion), QString::number(build::kBuildNumber), std::nullopt, std::nullopt} {}

StaticRemoteLoggerContext::StaticRemoteLoggerContext(QString baseUrl, RemoteLoggerDeviceFacts facts)
    : _baseUrl(std::move(baseUrl)), _facts(std::move(facts)) {}

QCoro::Task<RemoteLoggerDeviceFacts> StaticRemoteLoggerContext::deviceFacts() {
  RemoteLoggerDeviceFacts facts = _facts;  // a member named in `co_return` would be moved from
  co_return facts;
}

}  // namespace tamrix
