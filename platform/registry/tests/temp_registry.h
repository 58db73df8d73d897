// Points KR4_REGISTRY at a fresh file in a temporary folder for one test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

class TempRegistry {
 public:
  TempRegistry() {
    char pattern[] = "/tmp/kr4reg-XXXXXX";
    dir_ = mkdtemp(pattern);
    file_ = dir_ + "/registry";
    setenv("KR4_REGISTRY", file_.c_str(), 1);
  }
  ~TempRegistry() {
    unsetenv("KR4_REGISTRY");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;
  const std::string& file() const { return file_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_, file_;
};
