// The question/message layer behind moxtools/ui.h, seen from C++.
//
// One backend per process answers every question. The console backend talks to stderr and the
// controlling terminal; the scripted backend records what was asked and answers from a queue, so
// tests (of this library and of every library that asks the user something) can check the exact
// texts without a person at a keyboard.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "moxtools/ui.h"

namespace mox::ui {

// The offered answers of a button set, cautious-first order is not implied.
bool offers(int buttons, int answer);
// The most cautious answer a button set offers: Cancel, else No, else OK.
int cautious_answer(int buttons);

// Where the console backend talks. tty_fd < 0 means there is no terminal: the question is printed
// on err with the default answer, which is taken.
struct ConsoleIo {
  int tty_fd = -1;   // read answers from here and write prompts here
  int err_fd = 2;    // messages, and questions when there is no terminal
};

// The console backend with explicit file descriptors (the installed console backend opens
// /dev/tty for each question and closes it afterwards).
int console_ask(const ConsoleIo& io, const char* title, const char* text, int icon, int buttons,
                int default_answer);

// One recorded question.
struct Asked {
  std::string title;
  std::string text;
  int icon = 0;
  int buttons = 0;
  int default_answer = 0;
  int answer = 0;
};

// Installs itself while it lives and restores the previous backend afterwards. Answers come from the
// queue; with an empty queue the default answer is given.
class ScriptedUi {
 public:
  ScriptedUi();
  ~ScriptedUi();
  ScriptedUi(const ScriptedUi&) = delete;
  ScriptedUi& operator=(const ScriptedUi&) = delete;

  void answer(int a);
  std::vector<Asked> asked() const;
  void clear();

 private:
  static int ask_thunk(void* self, const char* title, const char* text, int icon, int buttons,
                       int default_answer);
  mutable std::mutex mu_;
  std::deque<int> answers_;
  std::vector<Asked> asked_;
  MOXUIBackend previous_{};
};

}  // namespace mox::ui
