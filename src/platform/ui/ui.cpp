// The process-wide backend table and the argument checks every question passes through.
#include "platform/ui/ui.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace mox::ui {
namespace {

std::mutex g_mu;
MOXUIBackend g_backend{};  // ask == nullptr: the console backend
std::mutex g_console_mu;   // one console question at a time, so prompts never interleave

int console_default_ask(const char* title, const char* text, int icon, int buttons,
                        int default_answer) {
  std::lock_guard lock(g_console_mu);
  ConsoleIo io;
  io.err_fd = 2;
  io.tty_fd = -1;
  // Plain messages never wait for the user, so they need no terminal.
  if (buttons != MOX_UI_BUTTONS_OK) io.tty_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  int a = console_ask(io, title, text, icon, buttons, default_answer);
  if (io.tty_fd >= 0) ::close(io.tty_fd);
  return a;
}

}  // namespace

bool offers(int buttons, int answer) {
  switch (buttons) {
    case MOX_UI_BUTTONS_OK: return answer == MOX_UI_OK;
    case MOX_UI_BUTTONS_OKCANCEL: return answer == MOX_UI_OK || answer == MOX_UI_CANCEL;
    case MOX_UI_BUTTONS_YESNO: return answer == MOX_UI_YES || answer == MOX_UI_NO;
    case MOX_UI_BUTTONS_YESNOCANCEL:
      return answer == MOX_UI_YES || answer == MOX_UI_NO || answer == MOX_UI_CANCEL;
    default: return false;
  }
}

int cautious_answer(int buttons) {
  if (offers(buttons, MOX_UI_CANCEL)) return MOX_UI_CANCEL;
  if (offers(buttons, MOX_UI_NO)) return MOX_UI_NO;
  return MOX_UI_OK;
}

}  // namespace mox::ui

using namespace mox::ui;

extern "C" {

MOX_API void MOXUISetBackend(const MOXUIBackend* backend) {
  std::lock_guard lock(g_mu);
  if (backend && backend->ask) {
    g_backend = *backend;
  } else {
    g_backend = MOXUIBackend{};
  }
}

MOX_API void MOXUIGetBackend(MOXUIBackend* out) {
  if (!out) return;
  std::lock_guard lock(g_mu);
  *out = g_backend;
}

MOX_API int MOXUIAsk(const char* title, const char* text, int icon, int buttons,
                     int default_answer) {
  if (buttons < MOX_UI_BUTTONS_OK || buttons > MOX_UI_BUTTONS_YESNOCANCEL) {
    buttons = MOX_UI_BUTTONS_YESNO;
  }
  if (icon < MOX_UI_INFO || icon > MOX_UI_QUESTION) icon = MOX_UI_INFO;
  if (!offers(buttons, default_answer)) default_answer = cautious_answer(buttons);
  if (!text) text = "";
  try {
    MOXUIBackend b;
    {
      // The table is copied so that a long-running question never holds the lock.
      std::lock_guard lock(g_mu);
      b = g_backend;
    }
    int a = b.ask ? b.ask(b.context, title, text, icon, buttons, default_answer)
                  : console_default_ask(title, text, icon, buttons, default_answer);
    return offers(buttons, a) ? a : cautious_answer(buttons);
  } catch (...) {
    return cautious_answer(buttons);  // no exception crosses the C interface
  }
}

MOX_API void MOXUIMessage(const char* title, const char* text, int icon) {
  MOXUIAsk(title, text, icon, MOX_UI_BUTTONS_OK, MOX_UI_OK);
}

}  // extern "C"
