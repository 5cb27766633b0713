// A guard for calls that could hang: the call runs on the calling thread (which may own an
// OpenGL context) while a watchdog waits for it; if it has not returned within the time
// given, the watchdog reports which call hung and ends the test process with a failure,
// so that a regression fails its test instead of hanging the run.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

inline void runWithin(int seconds, const std::string& what, const std::function<void()>& call) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; })) {
      fprintf(stderr, "FAILED: %s did not return within %d s\n", what.c_str(), seconds);
      fflush(stderr);
      _Exit(1);
    }
  });
  call();
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
}
