// A scratch folder of the test's own, so that two runs of the suite at once
// never share a file; removed with everything in it when the test ends.
#pragma once

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace testsupport {

class TempDir {
 public:
  // A fresh name until one is free; create_directory fails for a name that exists.
  TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      char name[32];
      std::snprintf(name, sizeof name, "quelm-test-%08x%08x", random(), random());
      const auto path = std::filesystem::temp_directory_path() / name;
      std::error_code ec;
      if (!std::filesystem::create_directory(path, ec)) continue;
      std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
      path_ = path.string();
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file name in a folder of this test process's own, removed when it exits.
inline std::string ScratchFile(const std::string& name) {
  static const TempDir dir;
  return dir.File(name);
}

}  // namespace testsupport
