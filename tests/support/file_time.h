// Setting a file's or a directory's modification time in tests.
#pragma once

#include <filesystem>

namespace vesk::test {

// Sets the modification time of `path`, a file or a directory. std::filesystem cannot do
// it for a directory on Windows, whose handle must be opened with backup semantics.
void set_modified_time(const std::filesystem::path& path, std::filesystem::file_time_type time);

}  // namespace vesk::test
