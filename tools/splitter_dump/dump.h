// splitter_dump's run of one file, for the tool and for the fuzz program that runs its loop.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace splitter_dump {

struct Options {
  double seekSeconds = -1;  // no seek
  bool streaming = false;
};

// Plays `input` into a file sink per pin, writes each pin's files into `dir`, reports on
// `out`, messages on `err`; the tool's exit code. A report that `out` did not take is the
// stream's owner's to say (media::OwnStandardStreams).
int Dump(const std::string& input, const std::filesystem::path& dir, const Options& options,
         FILE* out, FILE* err);

}  // namespace splitter_dump
