// What /proc/self tells of this process: how many threads or open descriptors it has, and
// whether a library is mapped, for tests that unload the plugin and look at what it left.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <string.h>

// Entries of a /proc/self directory (task: threads, fd: descriptors); -1 when unreadable.
inline int testCountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) return -1;
  int n = 0;
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

// Whether a mapping of this process names `library`.
inline bool testLibraryMapped(const char* library) {
  FILE* f = fopen("/proc/self/maps", "r");
  if (!f) return false;
  char line[1024];
  bool found = false;
  while (fgets(line, sizeof line, f))
    if (strstr(line, library)) found = true;
  fclose(f);
  return found;
}
