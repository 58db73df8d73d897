// Ends the test process when a body hangs, so a deadlock cannot stall the suite.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

namespace mabtest {

template <typename Body>
void Within10Seconds(Body body) {
  auto done = std::async(std::launch::async, body);
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "hung for 10 s";
    std::_Exit(1);
  }
  done.get();
}

}  // namespace mabtest
