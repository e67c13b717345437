#pragma once

// TAMRIX_ADDRESS_SANITIZER is defined in a build under the address sanitizer: GCC tells it by
// __SANITIZE_ADDRESS__, clang 14 (the sanitized tree's compiler) only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define TAMRIX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAMRIX_ADDRESS_SANITIZER 1
#endif
#endif
