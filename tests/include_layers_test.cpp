// The source tree's include graph runs one way, base <- platform <- common <- cli, with no
// cycle between modules (a module is a header with the sources that share its name).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path SOURCE_DIR = VESK_SOURCE_DIR;

enum class Layer { Base, Platform, Common, Cli };

const char* layer_name(Layer layer) {
  switch (layer) {
    case Layer::Base:
      return "base";
    case Layer::Platform:
      return "platform";
    case Layer::Common:
      return "common";
    case Layer::Cli:
      return "cli";
  }
  return "?";
}

// The layer of a file given relative to the source directory; absent for files outside the
// layered tree (tests, benchmarks, generated headers).
std::optional<Layer> layer_of(const std::string& relative) {
  if (relative.starts_with("src/base/") || relative == "include/vesk/result.h" ||
      relative == "include/vesk/path_text.h") {
    return Layer::Base;
  }
  if (relative.starts_with("src/platform/")) return Layer::Platform;
  if (relative.starts_with("src/common/") || relative.starts_with("include/vesk/"))
    return Layer::Common;
  if (relative.starts_with("src/cli/")) return Layer::Cli;
  return std::nullopt;
}

// "common/sync/sync_log.cpp" and "src/common/sync/sync_log.h" are one module; so are a
// header and its *_posix / *_windows implementations.
std::string module_of(const std::string& relative, Layer layer) {
  std::string stem = fs::path(relative).stem().string();
  for (const char* suffix : {"_posix", "_windows"}) {
    const std::string tail = suffix;
    if (stem.size() > tail.size() && stem.ends_with(tail)) stem.resize(stem.size() - tail.size());
  }
  return std::string(layer_name(layer)) + ":" + stem;
}

std::optional<std::string> resolve_include(const std::string& target) {
  for (const char* root : {"include/", "src/"}) {
    const std::string candidate = std::string(root) + target;
    if (fs::is_regular_file(SOURCE_DIR / candidate)) return candidate;
  }
  return std::nullopt;
}

struct IncludeGraph {
  std::vector<std::string> layer_violations;
  std::map<std::string, std::set<std::string>> module_edges;
};

IncludeGraph read_include_graph() {
  IncludeGraph graph;
  const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  for (const char* root : {"include", "src"}) {
    for (const auto& entry : fs::recursive_directory_iterator(SOURCE_DIR / root)) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = fs::relative(entry.path(), SOURCE_DIR).generic_string();
      const std::string extension = entry.path().extension().string();
      if (extension != ".h" && extension != ".cpp") continue;
      if (entry.path().stem().string().ends_with("_test")) continue;
      const auto from_layer = layer_of(relative);
      if (!from_layer) continue;

      std::ifstream file(entry.path());
      std::string line;
      while (std::getline(file, line)) {
        std::smatch match;
        if (!std::regex_search(line, match, include_line)) continue;
        const auto target = resolve_include(match[1].str());
        if (!target) continue;  // generated or outside the tree
        const auto to_layer = layer_of(*target);
        if (!to_layer) continue;
        if (*to_layer > *from_layer) {
          graph.layer_violations.push_back(relative + " (" + layer_name(*from_layer) +
                                           ") includes " + *target + " (" + layer_name(*to_layer) +
                                           ")");
        }
        const std::string from = module_of(relative, *from_layer);
        const std::string to = module_of(*target, *to_layer);
        if (from != to) graph.module_edges[from].insert(to);
      }
    }
  }
  return graph;
}

// One cycle as "a -> b -> a", or "" when the graph has none.
std::string find_cycle(const std::map<std::string, std::set<std::string>>& edges) {
  enum class Mark { Unseen, OnPath, Done };
  std::map<std::string, Mark> marks;
  std::vector<std::string> path;
  std::string cycle;

  std::function<bool(const std::string&)> visit = [&](const std::string& node) {
    marks[node] = Mark::OnPath;
    path.push_back(node);
    const auto found = edges.find(node);
    if (found != edges.end()) {
      for (const auto& next : found->second) {
        if (marks[next] == Mark::OnPath) {
          auto start = std::find(path.begin(), path.end(), next);
          for (auto it = start; it != path.end(); ++it) cycle += *it + " -> ";
          cycle += next;
          return true;
        }
        if (marks[next] == Mark::Unseen && visit(next)) return true;
      }
    }
    path.pop_back();
    marks[node] = Mark::Done;
    return false;
  };

  for (const auto& [node, targets] : edges) {
    if (marks[node] == Mark::Unseen && visit(node)) return cycle;
  }
  return "";
}

TEST(IncludeLayers, NoFileIncludesAHigherLayer) {
  const IncludeGraph graph = read_include_graph();
  ASSERT_FALSE(graph.module_edges.empty()) << "no includes found under " << SOURCE_DIR;
  for (const auto& violation : graph.layer_violations) ADD_FAILURE() << violation;
}

TEST(IncludeLayers, ModulesFormNoCycle) {
  const IncludeGraph graph = read_include_graph();
  EXPECT_EQ(find_cycle(graph.module_edges), "");
}

TEST(IncludeLayers, CycleFinderReportsACycleAndAcceptsATree) {
  EXPECT_EQ(find_cycle({{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}}), "a -> b -> c -> a");
  EXPECT_EQ(find_cycle({{"a", {"b", "c"}}, {"b", {"c"}}}), "");
}

}  // namespace
