// What each fuzz program defines: the input callback and the seeds of its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

using FuzzSeeds = std::vector<std::vector<uint8_t>>;

// Small well-formed inputs, written by our own writers where there are any.
FuzzSeeds MakeFuzzSeeds();
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A failed check of the program's own ends the run as a crash, so the input is kept.
void FuzzCheck(bool condition, const char* what);
std::vector<uint8_t> FuzzBytes(std::string_view text);
