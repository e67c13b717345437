#pragma once

#include "support/time_scale.h"

#include <QObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>

namespace tamrix::testing {

class FakeService;

// The requests `client` (a network access manager, or an object whose children hold them, as the
// REST client does) has started and whose replies have not finished, as "GET <url>" lines.
QStringList openReplies(const QObject& client);

// Runs the event loop until the network work of `clients` is over: none of their replies
// unfinished, no request at `service` (when given) without its answer, no job on the background
// or encryption pool, and the calls queued to the loop meanwhile (what a reply resumes) run, with
// all of that still so after them: a continuation may start the next request. What a fixture
// waits for before it takes the clients away; fails naming what was still open after `timeout`.
::testing::AssertionResult networkWorkEnded(std::initializer_list<const QObject*> clients, const FakeService* service,
                                            std::chrono::milliseconds timeout = scaled(std::chrono::seconds(10)));

}  // namespace tamrix::testing
