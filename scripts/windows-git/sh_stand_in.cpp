// sh.exe for a git for Windows without a POSIX shell. For a remote on a local path git runs
// `sh -c "git-upload-pack '<path>'"` (and git-receive-pack, git-upload-archive); this
// program runs exactly such a command line: a program name followed by words that are
// single-quoted or plain, nothing else (git passes the script a second time, as $0). Anything a
// shell would have to interpret (variables, redirections, pipes, globs, several commands) is
// refused with exit code 127, so a hook or `rebase --exec` fails loudly instead of doing something
// else.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int REFUSED = 127;

// git quotes each argument of the command line MSYS2-style: plain when it holds nothing
// special, otherwise inside double quotes with '\' and '"' escaped by a backslash.
std::vector<std::wstring> split_msys2_command_line(const std::wstring& line) {
  std::vector<std::wstring> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    if (i >= line.size()) break;
    std::wstring word;
    while (i < line.size() && line[i] != L' ' && line[i] != L'\t') {
      if (line[i] == L'"') {
        for (++i; i < line.size() && line[i] != L'"'; ++i) {
          if (line[i] == L'\\' && i + 1 < line.size()) ++i;
          word += line[i];
        }
        ++i;  // the closing quote
      } else {
        word += line[i++];
      }
    }
    words.push_back(word);
  }
  return words;
}

// The words of a `-c` script as the shell would split it, or nothing when the script needs
// more of a shell than quoting: single quotes and backslash escapes only.
std::optional<std::vector<std::wstring>> split_script(const std::wstring& script) {
  const std::wstring special = L"$`\"|&;<>()*?[]{}~#\r\n";
  std::vector<std::wstring> words;
  std::wstring word;
  bool in_word = false;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const wchar_t c = script[i];
    if (c == L' ' || c == L'\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else if (c == L'\'') {
      const std::size_t end = script.find(L'\'', i + 1);
      if (end == std::wstring::npos) return std::nullopt;
      word += script.substr(i + 1, end - i - 1);
      in_word = true;
      i = end;
    } else if (c == L'\\') {
      if (i + 1 >= script.size()) return std::nullopt;
      word += script[++i];
      in_word = true;
    } else if (special.find(c) != std::wstring::npos) {
      return std::nullopt;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// One argument quoted for CommandLineToArgvW and the C runtime's own parser.
std::wstring quote_for_windows(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// Only a git program named by itself, found on PATH (git puts its own directories there).
bool is_git_program(const std::wstring& name) {
  return name.rfind(L"git-", 0) == 0 && name.find_first_of(L"/\\:") == std::wstring::npos;
}

int refuse(const char* why) {
  std::fprintf(stderr, "sh: %s (this sh runs only \"sh -c 'git-PROGRAM ARG...'\")\n", why);
  return REFUSED;
}

}  // namespace

int main() {
  std::vector<std::wstring> args = split_msys2_command_line(::GetCommandLineW());
  // git adds the script once more after it, as $0.
  if ((args.size() != 3 && args.size() != 4) || args[1] != L"-c") {
    return refuse("unsupported call");
  }
  const auto words = split_script(args[2]);
  if (!words || words->empty()) return refuse("unsupported script");
  if (!is_git_program(words->front())) return refuse("not a git program");

  std::wstring command_line;
  for (const auto& word : *words) {
    if (!command_line.empty()) command_line += L' ';
    command_line += quote_for_windows(word);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info)) {
    std::fprintf(stderr, "sh: cannot start %ls (error %lu)\n", words->front().c_str(),
                 ::GetLastError());
    return REFUSED;
  }
  ::CloseHandle(info.hThread);
  ::WaitForSingleObject(info.hProcess, INFINITE);
  DWORD exit_code = 1;
  ::GetExitCodeProcess(info.hProcess, &exit_code);
  ::CloseHandle(info.hProcess);
  return static_cast<int>(exit_code);
}
