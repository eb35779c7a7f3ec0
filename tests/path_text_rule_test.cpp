// Every path becomes text, and every text a path, through base/path_text: `path.string()`
// gives the ANSI code page on Windows, which mangles a name that is not ASCII, and
// `fs::path(std::string)` reads the string in that code page too, where vesk's texts are
// UTF-8. The rule covers the library and the tool (src/ and include/, tests aside).
//
// It reads the sources as text, so it sees the conversions a line spells out: a call of
// .string(), a path built from an argument whose encoding is not evident, a path variable
// initialised in parentheses from one, a std::string joined onto a path with "/". A text
// handed over by an implicit conversion (`fs::path p = text;`, `dir / text`) has no mark on
// the line; path_from_text is the way to write those.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/build_paths.h"

namespace {

namespace fs = std::filesystem;

const fs::path SOURCE_DIR = vesk::test::source_dir();

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Whether a line turns a path into text: the narrow strings of std::filesystem::path.
bool turns_path_into_text(const std::string& line) {
  for (const char* call : {".string()", ".u8string()", ".generic_string()"}) {
    if (line.find(call) != std::string::npos) return true;
  }
  return false;
}

// An argument that says its own encoding: an ASCII string literal (the same bytes in every
// code page), a wide or UTF-8 literal, or wide or UTF-8 text by its type.
bool states_its_encoding(const std::string& argument) {
  static const std::regex ascii_literal(R"re(^"((?:[^"\\]|\\.)*)")re");
  std::smatch literal;
  if (std::regex_search(argument, literal, ascii_literal)) return is_ascii(literal[1].str());
  static const std::regex typed(R"re(^(L"|u8"|std::wstring|std::u8string))re");
  return std::regex_search(argument, typed);
}

// Whether a line makes a path of text behind path_from_text's back.
bool makes_path_of_text(const std::string& line) {
  // fs::path(x), std::filesystem::path{x}, fs::u8path(x): a path built from an argument.
  static const std::regex built(R"re(\b(?:std::filesystem|fs|filesystem)::(u8)?path\s*[({]\s*)re");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), built);
       it != std::sregex_iterator(); ++it) {
    if ((*it)[1].matched) return true;
    const std::string rest = it->suffix().str();
    if (rest.empty() || rest.front() == ')' || rest.front() == '}') continue;
    if (!states_its_encoding(rest)) return true;
  }
  // fs::path p(x); a declaration initialised from one expression (a function's parameter
  // list has a type and a name, so white space).
  static const std::regex declared(
      R"re(\b(?:std::filesystem|fs|filesystem)::path\s+\w+\s*[({]([^\s(){}]+)[)}]\s*;)re");
  std::smatch declaration;
  if (std::regex_search(line, declaration, declared) && !states_its_encoding(declaration[1])) {
    return true;
  }
  // dir / std::string(x), dir / (std::string(x) + ".json"), dir / id.text().
  static const std::regex joined(
      R"re(/=?\s*\(?\s*(std::string\b|std::string_view\b|[\w.>-]+\.text\(\)))re");
  return std::regex_search(line, joined);
}

// The library's and the tool's sources, relative to the source directory; path_text.cpp,
// the one door both ways, aside.
std::vector<std::string> checked_sources() {
  std::vector<std::string> sources;
  for (const char* root : {"src", "include"}) {
    for (const auto& entry : fs::recursive_directory_iterator(SOURCE_DIR / root)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file()) continue;
      if (path.extension() != ".h" && path.extension() != ".cpp") continue;
      if (path.stem().string().ends_with("_test")) continue;
      std::string relative = fs::relative(path, SOURCE_DIR).generic_string();
      if (relative != "src/base/path_text.cpp") sources.push_back(std::move(relative));
    }
  }
  return sources;
}

// "<file>:<line>: <text>" for each line of a checked source whose code breaks `rule`.
std::vector<std::string> lines_breaking(bool (*rule)(const std::string&)) {
  std::vector<std::string> found;
  for (const std::string& relative : checked_sources()) {
    std::ifstream file(SOURCE_DIR / relative);
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
      const std::string code = line.substr(0, line.find("//"));
      if (rule(code)) found.push_back(relative + ":" + std::to_string(number) + ": " + line);
    }
  }
  return found;
}

std::string listing(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(PathTextRule, NoSourceTurnsAPathIntoTextBehindPathTextsBack) {
  EXPECT_EQ(listing(lines_breaking(turns_path_into_text)), "")
      << "use path_text or path_text_lossy (vesk/path_text.h) instead";
}

TEST(PathTextRule, NoSourceMakesAPathOfTextBehindPathTextsBack) {
  EXPECT_EQ(listing(lines_breaking(makes_path_of_text)), "")
      << "use path_from_text (vesk/path_text.h) instead";
}

TEST(PathTextRule, TheRulesTellTheLinesThatBreakThemFromThoseThatDoNot) {
  struct Case {
    const char* line;
    bool (*rule)(const std::string&);
    bool breaks;
  };
  const Case cases[] = {
      {"  return dir.string();", turns_path_into_text, true},
      {"  const auto text = path.u8string();", turns_path_into_text, true},
      {"  return path_text_lossy(dir);", turns_path_into_text, false},
      {"  return fs::path(home_text);", makes_path_of_text, true},
      {"  const auto p = std::filesystem::path{value.text};", makes_path_of_text, true},
      {"  return fs::u8path(text);", makes_path_of_text, true},
      {"  const fs::path home(text);", makes_path_of_text, true},
      {"  return tracked_dir() / \"pulls\" / std::string(branch);", makes_path_of_text, true},
      {"  return states() / (std::string(id) + \".json\");", makes_path_of_text, true},
      {"  return agents() / agent.text();", makes_path_of_text, true},
      {"  return fs::path(\"caf\xc3\xa9\");", makes_path_of_text, true},
      {"  return path_from_text(home_text);", makes_path_of_text, false},
      {"  return fs::path(\".\");", makes_path_of_text, false},
      {"  return fs::path();", makes_path_of_text, false},
      {"  return std::filesystem::path(std::wstring_view(buffer.data(), length));",
       makes_path_of_text, false},
      {"fs::path scratch_worktree_path(std::string_view branch) {", makes_path_of_text, false},
      {"fs::path seed_dir();", makes_path_of_text, false},
      {"  return agents() / path_from_text(agent_id);", makes_path_of_text, false},
      {"  const auto per_second = bytes / seconds.count();", makes_path_of_text, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rule(c.line), c.breaks) << c.line;
}

}  // namespace
