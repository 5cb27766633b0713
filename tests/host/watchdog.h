// A guard for tests of calls that could hang (a deadlock, a wait that never ends): the
// process ends with a message and a failing status when the guard is not disarmed in
// time, so a regression fails the test instead of hanging the run.
#pragma once

#include <signal.h>
#include <string.h>
#include <unistd.h>

inline void testWatchdogFired(int) {
  static const char message[] = "watchdog: the test hung; ending it\n";
  ssize_t ignored = write(2, message, sizeof message - 1);
  (void)ignored;
  _exit(3);
}

// Arms the guard for `seconds` from now (0 disarms it).
inline void testWatchdog(unsigned seconds) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = testWatchdogFired;
  sigaction(SIGALRM, &action, nullptr);
  alarm(seconds);
}
