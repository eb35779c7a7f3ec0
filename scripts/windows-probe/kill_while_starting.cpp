// kill_while_starting: what is left of a process started with CreateProcessW when it, or the
// process starting it, is killed in the middle of the start. It runs on Windows and under Wine,
// and needs nothing of vesk.
//
//   kill_while_starting                 runs the three kinds of round below and prints what
//                                       it found; exit code 0 when the close-at-start rounds
//                                       left no child behind, 3 when they did
//   kill_while_starting parent KIND DIR starts children one after another until it is killed,
//                                       each in a job of its own (the job named to
//                                       CreateProcessW in a PROC_THREAD_ATTRIBUTE_JOB_LIST) of
//                                       that KIND:
//                                         plain           a job that only lets processes
//                                                         break away
//                                         close-at-start  the same, but kill-on-close until
//                                                         CreateProcessW has returned
//   kill_while_starting child DIR       writes DIR\<its process id>, sleeps CHILD_MS and ends
//
// A job round starts a parent, waits a random moment, then does what vesk's kill tests do:
// suspends every thread of the parent (or, every other round, not), lists the processes it
// started, and terminates it. A console round starts a child with a console without a window
// (CREATE_NO_WINDOW), kills it within its first CONSOLE_DELAY_MS, and looks at the processes
// it had started: its console host. A listed process that lives WAIT_MS after the kill,
// though a child sleeps only CHILD_MS, was left behind: it is shown with its name, whether it
// ever ran (a child writes its file) and how many threads it has.
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr DWORD CHILD_MS = 300;
constexpr DWORD WAIT_MS = 4000;
constexpr DWORD LONGEST_DELAY_MS = 1500;
constexpr DWORD CONSOLE_DELAY_MS = 80;

std::wstring self_path() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::wstring quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// Starts `line` (a whole command line) with the null device as its standard streams and that
// the only handle it inherits, in `job` when there is one, with a console without a window
// (as vesk starts its children) unless `console` is false. Returns the process handle or null.
HANDLE start(std::wstring line, HANDLE job, bool console = true) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE null =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 2, 0, &size);
  std::vector<char> storage(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  ::InitializeProcThreadAttributeList(list, 2, 0, &size);
  ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &null, sizeof null,
                              nullptr, nullptr);
  if (job != nullptr) {
    ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job, sizeof job, nullptr,
                                nullptr);
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null;
  startup.StartupInfo.hStdOutput = null;
  startup.StartupInfo.hStdError = null;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION info{};
  const BOOL made = ::CreateProcessW(
      nullptr, line.data(), nullptr, nullptr, TRUE,
      (console ? CREATE_NO_WINDOW : DETACHED_PROCESS) | EXTENDED_STARTUPINFO_PRESENT, nullptr,
      nullptr, &startup.StartupInfo, &info);
  ::DeleteProcThreadAttributeList(list);
  ::CloseHandle(null);
  if (!made) return nullptr;
  ::CloseHandle(info.hThread);
  return info.hProcess;
}

bool set_limits(HANDLE job, DWORD flags) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = flags;
  return ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits) != 0;
}

int run_parent(const std::wstring& kind, const std::wstring& dir) {
  const bool close_at_start = kind == L"close-at-start";
  const std::wstring line = quoted(self_path()) + L" child " + quoted(dir);
  for (;;) {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    const DWORD flags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (job == nullptr ||
        !set_limits(job, close_at_start ? flags | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : flags)) {
      std::fprintf(stderr, "parent: cannot make a job (error %lu)\n", ::GetLastError());
      return 1;
    }
    HANDLE child = start(line, job);
    if (child == nullptr) {
      std::fprintf(stderr, "parent: CreateProcessW failed (error %lu)\n", ::GetLastError());
      return 1;
    }
    // Started: from now on the child outlives this process, as it would in a plain job.
    if (close_at_start) set_limits(job, flags);
    ::CloseHandle(child);
    ::CloseHandle(job);
  }
}

int run_child(const std::wstring& dir) {
  const std::wstring mark = dir + L"\\" + std::to_wstring(::GetCurrentProcessId());
  ::CloseHandle(::CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  ::Sleep(CHILD_MS);
  return 0;
}

ULONGLONG created_at(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The threads of `process` in a snapshot; with `suspend`, those not suspended yet are
// suspended. Returns how many it found (with `suspend`: how many it suspended).
int threads_of(DWORD process, bool suspend) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process) continue;
    if (!suspend) {
      ++count;
      continue;
    }
    HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;
    if (::SuspendThread(thread) == 0) ++count;
    ::CloseHandle(thread);
  }
  ::CloseHandle(snapshot);
  return count;
}

struct Listed {
  DWORD id = 0;
  HANDLE process = nullptr;
  std::wstring name;
};

// The running processes that name `parent` as theirs and were made after it (ids are
// reused), each opened to be waited on.
std::vector<Listed> children_of(DWORD parent, ULONGLONG parent_created) {
  std::vector<Listed> children;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != parent) continue;
    HANDLE child =
        ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                      entry.th32ProcessID);
    if (child == nullptr) continue;
    if (created_at(child) >= parent_created && ::WaitForSingleObject(child, 0) == WAIT_TIMEOUT) {
      children.push_back({entry.th32ProcessID, child, entry.szExeFile});
    } else {
      ::CloseHandle(child);
    }
  }
  ::CloseHandle(snapshot);
  return children;
}

void remove_tree(const std::wstring& dir) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(dir + L"\\" + name);
      } else {
        ::DeleteFileW((dir + L"\\" + name).c_str());
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(dir.c_str());
}

// Waits up to WAIT_MS for the listed processes, shows and ends those still running, and
// returns how many there were. `marks` is where the listed children write their files, empty
// when they are not children of ours.
int left_behind(const std::vector<Listed>& listed, const std::wstring& marks,
                const std::wstring& what) {
  int left = 0;
  const ULONGLONG deadline = ::GetTickCount64() + WAIT_MS;
  for (const Listed& child : listed) {
    const ULONGLONG now = ::GetTickCount64();
    const DWORD wait = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    if (::WaitForSingleObject(child.process, wait) != WAIT_OBJECT_0) {
      ++left;
      const std::wstring mark = marks + L"\\" + std::to_wstring(child.id);
      const char* ran = marks.empty() ? ""
                        : ::GetFileAttributesW(mark.c_str()) != INVALID_FILE_ATTRIBUTES
                            ? "; it ran its first instructions"
                            : "; it never ran an instruction";
      std::printf("  %ls: %ls %lu still runs %lu ms after the kill%s, with %d thread(s)\n",
                  what.c_str(),
                  child.name.empty() ? L"(a process without a name yet)" : child.name.c_str(),
                  child.id, WAIT_MS, ran, threads_of(child.id, false));
      ::TerminateProcess(child.process, 1);
      ::WaitForSingleObject(child.process, WAIT_MS);
    }
    ::CloseHandle(child.process);
  }
  return left;
}

// Runs `rounds` rounds of children started with a console without a window and killed
// within their first CONSOLE_DELAY_MS; returns how many of the processes they had started
// were left behind.
int run_console_rounds(int rounds, const std::wstring& dir, std::mt19937& random) {
  std::uniform_int_distribution<DWORD> delay(0, CONSOLE_DELAY_MS);
  int listed = 0;
  int left = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::wstring marks = dir + L"\\console-" + std::to_wstring(round);
    ::CreateDirectoryW(marks.c_str(), nullptr);
    HANDLE child = start(quoted(self_path()) + L" child " + quoted(marks), nullptr);
    if (child == nullptr) {
      std::fprintf(stderr, "cannot start a child (error %lu)\n", ::GetLastError());
      return -1;
    }
    const DWORD after = delay(random);
    ::Sleep(after);
    const auto started = children_of(::GetProcessId(child), created_at(child));
    ::TerminateProcess(child, 1);
    ::WaitForSingleObject(child, INFINITE);
    ::CloseHandle(child);
    listed += static_cast<int>(started.size());
    left += left_behind(started, L"",
                        L"console, round " + std::to_wstring(round) + L" (killed after " +
                            std::to_wstring(after) + L" ms)");
  }
  std::printf(
      "kill_while_starting: console: %d rounds, %d processes the killed child had started, "
      "%d left behind\n",
      rounds, listed, left);
  return left;
}

// Runs `rounds` rounds with parents of `kind`; returns how many children were left behind.
int run_rounds(const std::wstring& kind, int rounds, const std::wstring& dir,
               std::mt19937& random) {
  std::uniform_int_distribution<DWORD> delay(0, LONGEST_DELAY_MS);
  int listed = 0;
  int left = 0;
  for (int round = 0; round < rounds; ++round) {
    const bool suspend_first = round % 2 == 0;
    // Marks of a round of their own, as process ids are reused.
    const std::wstring marks = dir + L"\\" + kind + L"-" + std::to_wstring(round);
    ::CreateDirectoryW(marks.c_str(), nullptr);
    // Without a console, so that what it started is only its children.
    HANDLE parent =
        start(quoted(self_path()) + L" parent " + kind + L" " + quoted(marks), nullptr, false);
    if (parent == nullptr) {
      std::fprintf(stderr, "cannot start the parent (error %lu)\n", ::GetLastError());
      return -1;
    }
    const DWORD parent_id = ::GetProcessId(parent);
    const ULONGLONG parent_created = created_at(parent);
    const DWORD after = delay(random);
    ::Sleep(after);
    if (suspend_first) {
      for (int pass = 0; pass < 100 && threads_of(parent_id, true) > 0; ++pass) {
      }
    }
    const auto children = children_of(parent_id, parent_created);
    ::TerminateProcess(parent, 1);
    ::WaitForSingleObject(parent, INFINITE);
    ::CloseHandle(parent);
    listed += static_cast<int>(children.size());
    const std::wstring what = kind + L" job, round " + std::to_wstring(round) + L" (" +
                              (suspend_first ? L"suspended, then killed" : L"killed") + L" after " +
                              std::to_wstring(after) + L" ms)";
    left += left_behind(children, marks, what);
  }
  std::printf(
      "kill_while_starting: %ls job: %d rounds, %d children listed at the kill, %d left behind\n",
      kind.c_str(), rounds, listed, left);
  return left;
}

int run_both() {
  wchar_t temp[MAX_PATH + 1];
  ::GetTempPathW(MAX_PATH + 1, temp);
  const std::wstring dir =
      std::wstring(temp) + L"kill_while_starting." + std::to_wstring(::GetCurrentProcessId());
  ::CreateDirectoryW(dir.c_str(), nullptr);
  std::mt19937 random(std::random_device{}());
  const int plain = run_rounds(L"plain", 8, dir, random);
  const int close_at_start = run_rounds(L"close-at-start", 16, dir, random);
  const int console = run_console_rounds(24, dir, random);
  remove_tree(dir);
  if (plain < 0 || close_at_start < 0 || console < 0) return 1;
  return close_at_start == 0 ? 0 : 3;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wstring(argv[1]) == L"parent") return run_parent(argv[2], argv[3]);
  if (argc == 3 && std::wstring(argv[1]) == L"child") return run_child(argv[2]);
  if (argc == 1) return run_both();
  std::fprintf(stderr,
               "usage: kill_while_starting [parent plain|close-at-start DIR | child DIR]\n");
  return 2;
}
