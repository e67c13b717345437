#pragma once

#include "features/profile/controllers/profile_controller.h"

#include <memory>

namespace tamrix {

class AuthProvider;
class EncryptionService;
class LocalCacheService;
class OwnContactCardService;
class ProfileApi;

namespace platform {
class HostChannel;
}

// The own profile's session and server ports over the window's services. The desktop and view
// ports are the screen's to fill.
class ProfileSources {
public:
  struct Services {
    // The profile's calls of the service.
    ProfileApi* remote = nullptr;
    AuthProvider* auth = nullptr;
    LocalCacheService* cache = nullptr;
    std::shared_ptr<OwnContactCardService> cards;
    platform::HostChannel* host = nullptr;
    // The account slot's message key store; no new key pair is made without it.
    std::shared_ptr<EncryptionService> encryption{};
  };

  ProfileSources() = delete;

  static ProfilePorts ports(Services services);
};

}  // namespace tamrix
