// The run's record inside media_files: what its inputs and outputs note and ask of it. Files are
// named by device and inode.
#pragma once

#include <cstdint>
#include <string>

namespace media {

void AddInput(std::uint64_t device, std::uint64_t inode, const std::string& name);
// Takes away one input added so: a file declared twice stays an input until both go.
void RemoveInput(std::uint64_t device, std::uint64_t inode);
// The name an input of this run was declared under when the open file fd is that input; empty
// when it is none.
std::string InputNamed(int fd);

// The files a RunHold holds: an open of one of them by this process goes through its lock.
void NoteHeldForRun(int fd);
void ForgetHeldForRun(int fd);
bool HeldForRun(int fd);

}  // namespace media
