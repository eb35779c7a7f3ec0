// The source tree's include graph runs one way, base <- platform <- common <- cli, and so do
// the sub-layers inside common: its root (the data home, the git runner, locks, the seed's
// worktree list and links, branch damage, history readers) <- sync <- tracked <- status (the
// read-only status readers). No cycle runs between modules either (a module is a header with
// the sources that share its name).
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
#include <string_view>
#include <utility>
#include <vector>

#include "support/build_paths.h"

namespace {

namespace fs = std::filesystem;

const fs::path SOURCE_DIR = vesk::test::source_dir();

// From the bottom up: a file may include its own layer and those before it.
enum class Layer { Base, Platform, Common, CommonSync, CommonTracked, CommonStatus, Cli };

const char* layer_name(Layer layer) {
  switch (layer) {
    case Layer::Base:
      return "base";
    case Layer::Platform:
      return "platform";
    case Layer::Common:
      return "common";
    case Layer::CommonSync:
      return "common/sync";
    case Layer::CommonTracked:
      return "common/tracked";
    case Layer::CommonStatus:
      return "common/status";
    case Layer::Cli:
      return "cli";
  }
  return "?";
}

// Public headers outside the folder of their layer, by path relative to the source directory.
// result.h and path_text.h are base's; git_limits.h holds only time limits, which every step
// of common, low or high, reaches; agent_join.h is the join of an agent from the remote, made
// in tracked/ over a worktree and a fetch; sync_batch.h, the sync of many agents in one run,
// opens each agent's worktree as it goes, so it sits in tracked/ too.
const std::pair<std::string_view, Layer> PLACED_HEADERS[] = {
    {"include/vesk/result.h", Layer::Base},
    {"include/vesk/path_text.h", Layer::Base},
    {"include/vesk/tracked/git_limits.h", Layer::Common},
    {"include/vesk/agent_join.h", Layer::CommonTracked},
    {"include/vesk/sync_batch.h", Layer::CommonTracked},
};

// The layer of a file given relative to the source directory; absent for files outside the
// layered tree (tests, benchmarks, generated headers).
std::optional<Layer> layer_of(const std::string& relative) {
  for (const auto& [header, layer] : PLACED_HEADERS) {
    if (relative == header) return layer;
  }
  const std::pair<std::string_view, Layer> folders[] = {
      {"src/base/", Layer::Base},
      {"src/platform/", Layer::Platform},
      {"src/common/status/", Layer::CommonStatus},
      {"src/common/tracked/", Layer::CommonTracked},
      {"include/vesk/tracked/", Layer::CommonTracked},
      {"src/common/sync/", Layer::CommonSync},
      {"include/vesk/sync", Layer::CommonSync},  // sync.h, sync_settings.h, ...
      {"src/common/", Layer::Common},
      {"include/vesk/", Layer::Common},
      {"src/cli/", Layer::Cli},
  };
  for (const auto& [folder, layer] : folders) {
    if (relative.starts_with(folder)) return layer;
  }
  return std::nullopt;
}

// "common/sync/sync_log.cpp" and "src/common/sync/sync_log.h" are one module; so are a
// header and its *_posix / *_windows implementations.
std::string module_of(const std::string& relative, Layer layer) {
  std::string stem = fs::path(relative).stem().string();
  for (const std::string_view suffix : {"_posix", "_windows"}) {
    if (stem.size() > suffix.size() && stem.ends_with(suffix)) {
      stem.resize(stem.size() - suffix.size());
    }
  }
  return std::string(layer_name(layer)) + ":" + stem;
}

// The result stays relative and keeps its forward slashes, so layer_of can match it by prefix.
// Where both roots hold the file, "include/" wins.
std::optional<std::string> resolve_include(const std::string& target) {
  for (const char* root : {"include/", "src/"}) {
    const std::string candidate = std::string(root) + target;
    if (fs::is_regular_file(SOURCE_DIR / candidate)) return candidate;
  }
  return std::nullopt;
}

bool is_source(const fs::path& path) {
  return path.extension() == ".h" || path.extension() == ".cpp";
}

// The files the include "..." lines of a source name, relative to the source directory, as
// written; an include the tree does not hold (a generated header) is left out.
std::vector<std::string> included_files(const fs::path& source) {
  static const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> included;
  std::ifstream file(source);
  for (std::string line; std::getline(file, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, include_line)) continue;
    if (auto target = resolve_include(match[1].str())) included.push_back(std::move(*target));
  }
  return included;
}

// The sources below the source directory's `roots`, relative to it.
std::vector<std::string> sources_under(std::initializer_list<const char*> roots) {
  std::vector<std::string> sources;
  for (const char* root : roots) {
    for (const auto& entry : fs::recursive_directory_iterator(SOURCE_DIR / root)) {
      if (entry.is_regular_file() && is_source(entry.path())) {
        sources.push_back(fs::relative(entry.path(), SOURCE_DIR).generic_string());
      }
    }
  }
  return sources;
}

// Violations are finished messages. An edge runs from the including module to the included one,
// and a module that includes no other has no key.
struct IncludeGraph {
  std::vector<std::string> layer_violations;
  std::map<std::string, std::set<std::string>> module_edges;
};

void add_include(IncludeGraph& graph, const std::string& from, Layer from_layer,
                 const std::string& target) {
  const std::string& to = target;
  const auto to_layer = layer_of(to);
  if (!to_layer) return;
  if (*to_layer > from_layer) {
    graph.layer_violations.push_back(from + " (" + layer_name(from_layer) + ") includes " + to +
                                     " (" + layer_name(*to_layer) + ")");
  }
  const std::string from_module = module_of(from, from_layer);
  const std::string to_module = module_of(to, *to_layer);
  if (from_module != to_module) graph.module_edges[from_module].insert(to_module);
}

IncludeGraph read_include_graph() {
  IncludeGraph graph;
  for (const std::string& relative : sources_under({"include", "src"})) {
    if (fs::path(relative).stem().string().ends_with("_test")) continue;
    const auto from_layer = layer_of(relative);
    if (!from_layer) continue;
    for (const std::string& target : included_files(SOURCE_DIR / relative)) {
      add_include(graph, relative, *from_layer, target);
    }
  }
  return graph;
}

// One cycle as "a -> b -> a", or "" when the graph has none.
std::string find_cycle(const std::map<std::string, std::set<std::string>>& edges) {
  // Unseen must stay first: marks[...] creates a missing entry with the value zero.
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
          // The path may hold nodes that only lead to the cycle. With the path x, a, b and an edge
          // from b to a, the text is "a -> b -> a", without x.
          auto start = std::find(path.begin(), path.end(), next);
          for (auto it = start; it != path.end(); ++it) cycle += *it + " -> ";
          cycle += next;
          return true;
        }
        if (marks[next] == Mark::Unseen && visit(next)) return true;
      }
    }
    // A finished node leads to no cycle, so meeting it again by another route is harmless and it
    // is not searched twice.
    path.pop_back();
    marks[node] = Mark::Done;
    return false;
  };

  // Each key is tried as a start because the graph may fall into separate pieces.
  for (const auto& [node, targets] : edges) {
    if (marks[node] == Mark::Unseen && visit(node)) return cycle;
  }
  return "";
}

TEST(IncludeLayers, NoFileIncludesAHigherLayer) {
  const IncludeGraph graph = read_include_graph();
  // Without this check, a wrong source directory or a pattern that matches nothing could pass with
  // no include examined.
  ASSERT_FALSE(graph.module_edges.empty()) << "no includes found under " << SOURCE_DIR;
  for (const auto& violation : graph.layer_violations) ADD_FAILURE() << violation;
}

TEST(IncludeLayers, ModulesFormNoCycle) {
  const IncludeGraph graph = read_include_graph();
  EXPECT_EQ(find_cycle(graph.module_edges), "");
}

TEST(IncludeLayers, FilesTakeTheLayerOfTheirFolderOrTheirPlace) {
  const std::pair<std::string, std::optional<Layer>> cases[] = {
      {"src/base/text.h", Layer::Base},
      {"include/vesk/result.h", Layer::Base},
      {"src/platform/process_posix.cpp", Layer::Platform},
      {"src/common/git_locks.h", Layer::Common},
      {"include/vesk/data_home.h", Layer::Common},
      {"include/vesk/tracked/git_limits.h", Layer::Common},
      {"src/common/sync/sync_log.cpp", Layer::CommonSync},
      {"include/vesk/sync_settings.h", Layer::CommonSync},
      {"src/common/tracked/seed.cpp", Layer::CommonTracked},
      {"include/vesk/tracked/worktree.h", Layer::CommonTracked},
      {"include/vesk/agent_join.h", Layer::CommonTracked},
      {"src/common/status/agent_status.cpp", Layer::CommonStatus},
      {"src/cli/app.cpp", Layer::Cli},
      {"tests/sync_noop.cpp", std::nullopt},
  };
  for (const auto& [relative, layer] : cases) EXPECT_EQ(layer_of(relative), layer) << relative;
  EXPECT_LT(Layer::CommonSync, Layer::CommonTracked);
  EXPECT_LT(Layer::CommonTracked, Layer::CommonStatus);
}

// A header that holds nothing but the include of another (a former name kept for old includes)
// hides the layer it belongs to: sources include the header itself.
TEST(IncludeLayers, NoHeaderOnlyForwardsToAnother) {
  static const std::regex include_line(R"re(^\s*#\s*include\s)re");
  for (const std::string& header : sources_under({"include", "src"})) {
    if (fs::path(header).extension() != ".h") continue;
    std::ifstream file(SOURCE_DIR / header);
    bool declares = false;
    for (std::string line; std::getline(file, line);) {
      const std::size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line.compare(start, 2, "//") == 0) continue;
      if (line.compare(start, 7, "#pragma") == 0 || std::regex_search(line, include_line)) continue;
      declares = true;
      break;
    }
    EXPECT_TRUE(declares) << header << " only includes "
                          << included_files(SOURCE_DIR / header).size()
                          << " header(s): include what it includes instead";
  }
}

TEST(IncludeLayers, CycleFinderReportsACycleAndAcceptsATree) {
  EXPECT_EQ(find_cycle({{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}}), "a -> b -> c -> a");
  // Here c is reached through b and then straight from a; it is Done by then, not OnPath, so no
  // cycle is reported.
  EXPECT_EQ(find_cycle({{"a", {"b", "c"}}, {"b", {"c"}}}), "");
}

}  // namespace
