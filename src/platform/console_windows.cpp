// Windows console set-up: binary standard streams and UTF-8 arguments from the wide command
// line.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/console.h"
#include "platform/windows_text.h"

namespace vesk::platform {

std::vector<std::string> prepare_console(int argc, char** argv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);

  const std::vector<std::wstring> wide = wide_arguments();
  if (wide.empty()) return {argv, argv + argc};
  std::vector<std::string> args;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // An argument that is not valid text keeps its ANSI form, as nothing better exists.
    auto text = to_utf8(wide[i]);
    args.push_back(text ? std::move(*text)
                        : (i < static_cast<std::size_t>(argc) ? argv[i] : std::string()));
  }
  return args;
}

bool is_terminal(StandardStream stream) {
  const HANDLE handle =
      GetStdHandle(stream == StandardStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace vesk::platform
