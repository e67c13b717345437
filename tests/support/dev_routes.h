#pragma once

namespace tamrix::testing {

class FakeService;

// The endpoints the loopback service answers when it runs as `tamrix-dev-service` for a person
// trying the program locally. Each subsystem adds its endpoints here as they are built.
void installDevRoutes(FakeService& service);

}  // namespace tamrix::testing
