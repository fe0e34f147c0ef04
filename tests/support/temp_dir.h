// A temporary folder for a test's files, removed with everything in it at the end of its scope.
#pragma once

#include <string>

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const { return root + "/" + name; }
    const std::string& Root() const { return root; }

  private:
    std::string root;
};
