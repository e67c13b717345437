#pragma once

#include "features/profile/controllers/profile_controller.h"

#include <memory>

namespace tamrix {

class ApiService;
class AuthProvider;
class EncryptionService;
class LocalCacheService;
class OwnContactCardService;

namespace platform {
class HostChannel;
}

// The own profile's session and server ports over the window's services. Gallery ids enter paths
// only as decimal integers. The desktop and view ports are the screen's to fill.
class ProfileSources {
public:
  struct Services {
    ApiService* api = nullptr;
    AuthProvider* auth = nullptr;
    LocalCacheService* cache = nullptr;
    std::shared_ptr<OwnContactCardService> cards;
    platform::HostChannel* host = nullptr;
    // The account slot's message key store; no new key pair is made without it.
    std::shared_ptr<EncryptionService> encryption{};
  };

  ProfileSources() = delete;

  static ProfilePorts ports(Services services);
  // "/users/me/avatars/<id>"; none for an id that is no server id.
  static std::optional<QString> avatarPath(int64_t id);
};

}  // namespace tamrix
