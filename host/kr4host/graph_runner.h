// kr4host run: creates the graph's components, hands them the host's objects,
// initialises them from their sections, connects them, starts the sources,
// reports progress once a second, stops after the given time or at the end of
// every stream, uninitialises and saves the graph file with the new settings.
#pragma once

#include <string>

struct RunOptions {
  std::string graphPath;
  double seconds = -1;  // below 0: until the end of every stream (or an interrupt)
};

// The process exit code: 0, 1 when running failed, 2 for a bad graph.
int RunGraph(const RunOptions& options);
