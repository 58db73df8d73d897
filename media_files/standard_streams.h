// The program's standard output and error, owned in one place for every tool. A reader that goes
// away (`| head`, a pager quit, a log shipper restarted) fails the writes instead of ending the
// program by SIGPIPE, so a run goes on and finishes its files; a stream that took less than it
// was given (a closed pipe, /dev/full, a full disk) is said at the exit on the other one, with
// the reason ("TOOL: cannot write standard output: Broken pipe"), and a run that would have
// exited 0 exits 1.
#pragma once

namespace media {

// Called once, first thing in main; `tool` leads the line (a string that lives as long).
void OwnStandardStreams(const char* tool);

}  // namespace media
