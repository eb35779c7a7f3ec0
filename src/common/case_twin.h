// Names that a file system which does not tell case apart (Windows', macOS' by default) takes
// to an entry spelt otherwise: there "agents/Brisk" opens "agents/brisk", so an id apart from a
// known one only by case would share its worktree.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The name of the entry of `dir` that `dir / name` reaches when that entry is spelt otherwise
// than `name` (only by case); nullopt when nothing is there or the entry is `name` itself.
// Reads only: a look at the path and at the name in the other case, and a listing of `dir`
// only when both reach something.
std::optional<std::string> case_twin(const std::filesystem::path& dir, std::string_view name);

}  // namespace vesk
