#pragma once
// A private folder for the files a benchmark writes, the protection key's data home among
// them.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace qm::bench {

// A temporary folder, removed at exit; XDG_DATA_HOME points into it.
struct BenchFolder {
    BenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path = pattern;
        ::setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

}  // namespace qm::bench
