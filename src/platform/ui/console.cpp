// Console backend: messages go to stderr; questions are asked on the terminal (prompt written to it,
// one line read back). Without a terminal the question is printed with the default answer, which is
// taken, so a tool run from a script never hangs waiting for a keyboard.
#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

#include "platform/ui/ui.hpp"

namespace mox::ui {
namespace {

void write_all(int fd, const std::string& s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// One line from fd without its line end; false at end of input or on an error. Long lines are cut.
bool read_line(int fd, std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return any;
    any = true;
    if (c == '\n') return true;
    if (line.size() < 256) line.push_back(c);
  }
}

const char* answer_name(int a) {
  switch (a) {
    case MOX_UI_YES: return "Yes";
    case MOX_UI_NO: return "No";
    case MOX_UI_CANCEL: return "Cancel";
    default: return "OK";
  }
}

std::string choices(int buttons) {
  switch (buttons) {
    case MOX_UI_BUTTONS_OKCANCEL: return "OK/Cancel";
    case MOX_UI_BUTTONS_YESNO: return "Yes/No";
    case MOX_UI_BUTTONS_YESNOCANCEL: return "Yes/No/Cancel";
    default: return "OK";
  }
}

std::string headline(const char* title, const char* text, int icon) {
  std::string s;
  if (title && *title) s += std::string(title) + ": ";
  if (icon == MOX_UI_ERROR) s += "Error: ";
  if (icon == MOX_UI_WARNING) s += "Warning: ";
  s += text ? text : "";
  return s;
}

int parse_answer(const std::string& line, int buttons, int default_answer) {
  size_t i = 0;
  while (i < line.size() && static_cast<unsigned char>(line[i]) <= 32) ++i;
  if (i == line.size()) return default_answer;
  int a = -1;
  switch (line[i] | 0x20) {
    case 'y': a = MOX_UI_YES; break;
    case 'n': a = MOX_UI_NO; break;
    case 'c': a = MOX_UI_CANCEL; break;
    case 'o': a = MOX_UI_OK; break;
    default: break;
  }
  return offers(buttons, a) ? a : -1;
}

}  // namespace

int console_ask(const ConsoleIo& io, const char* title, const char* text, int icon, int buttons,
                int default_answer) {
  std::string head = headline(title, text, icon);
  if (buttons == MOX_UI_BUTTONS_OK) {
    write_all(io.err_fd, head + "\n");
    return MOX_UI_OK;
  }
  std::string opts = " [" + choices(buttons) + ", default " + answer_name(default_answer) + "]";
  if (io.tty_fd < 0) {
    write_all(io.err_fd, head + opts + " " + answer_name(default_answer) + " (no terminal)\n");
    return default_answer;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    write_all(io.tty_fd, head + opts + "? ");
    std::string line;
    if (!read_line(io.tty_fd, line)) break;
    int a = parse_answer(line, buttons, default_answer);
    if (a >= 0) return a;
  }
  return default_answer;
}

}  // namespace mox::ui
