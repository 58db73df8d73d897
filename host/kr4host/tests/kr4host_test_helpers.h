// A temporary folder with a registry of its own in which the host's objects and
// the test components are registered, and runs of the kr4host command in it.
#pragma once

#include <string>

struct CommandResult {
  int exitCode = -1;
  std::string out, err;
};

class Kr4hostSandbox {
 public:
  Kr4hostSandbox();  // registers the libraries; Ready() tells whether that worked
  ~Kr4hostSandbox();
  Kr4hostSandbox(const Kr4hostSandbox&) = delete;
  Kr4hostSandbox& operator=(const Kr4hostSandbox&) = delete;

  bool Ready() const { return ready_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& text) const;
  std::string Read(const std::string& name) const;
  // Runs a command line through the shell in the sandbox's registry.
  CommandResult Run(const std::string& commandLine) const;
  CommandResult Kr4host(const std::string& arguments) const;

 private:
  std::string dir_;
  bool ready_ = false;
};
