#include "support/dev_routes.h"

#include "support/fake_service.h"

namespace tamrix::testing {

void installDevRoutes(FakeService& service) {
  service.on("GET", "/health", [](const RecordedRequest&) { return FakeResponse::json(Json{{"status", "ok"}}); });
  service.on("GET", "/api/v1/health", [](const RecordedRequest&) {
    return FakeResponse::json(Json{{"status", "ok"}});
  });
}

}  // namespace tamrix::testing
