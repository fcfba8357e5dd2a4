#pragma once
// A fresh folder in the temporary folder, removed with everything in it when
// the object goes.

#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Absolute path without a trailing '/'; empty when the folder could not be made.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
