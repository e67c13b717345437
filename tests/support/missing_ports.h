#pragma once

#include "core/errors/app_exception.h"

#include <QString>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace tamrix::testing {

// A required port of a part, by its name and how to leave it out.
template <typename Ports>
struct MissingPort {
  const char* name;
  void (*remove)(Ports&);
};

// Each port left out alone fails the construction with an error that names it, and the full set
// builds: a wire forgotten in the program fails at once instead of silently.
template <typename Ports, typename Every, typename Build>
void expectEachMissingPortNamed(std::initializer_list<MissingPort<Ports>> cases, Every every, Build build) {
  for (const MissingPort<Ports>& c : cases) {
    Ports ports = every();
    c.remove(ports);
    try {
      build(std::move(ports));
      ADD_FAILURE() << "built without " << c.name;
    } catch (const AppException& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.name))) << e.what();
    }
  }
  EXPECT_NO_THROW(build(every()));
}

}  // namespace tamrix::testing
