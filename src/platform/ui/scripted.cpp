// Scripted backend for tests: records every question and answers from a queue.
#include "platform/ui/ui.hpp"

namespace mox::ui {

// The current backend is saved before this one is installed, so the destructor puts it back;
// nested instances must end in reverse order of creation.
ScriptedUi::ScriptedUi() {
  MOXUIGetBackend(&previous_);
  MOXUIBackend b{this, &ScriptedUi::ask_thunk};
  MOXUISetBackend(&b);
}

ScriptedUi::~ScriptedUi() { MOXUISetBackend(&previous_); }

void ScriptedUi::answer(int a) {
  std::lock_guard lock(mu_);
  answers_.push_back(a);
}

std::vector<Asked> ScriptedUi::asked() const {
  std::lock_guard lock(mu_);
  return asked_;
}

void ScriptedUi::clear() {
  std::lock_guard lock(mu_);
  asked_.clear();
  answers_.clear();
}

// Every question is recorded, and with an empty queue the answer is the default. The answer is not
// checked against the buttons here; MOXUIAsk turns an answer the buttons do not offer into the
// cautious one, so the recorded answer can differ from what the caller gets.
int ScriptedUi::ask_thunk(void* self, const char* title, const char* text, int icon, int buttons,
                          int default_answer) {
  auto* s = static_cast<ScriptedUi*>(self);
  std::lock_guard lock(s->mu_);
  Asked q{title ? title : "", text ? text : "", icon, buttons, default_answer, default_answer};
  if (!s->answers_.empty()) {
    q.answer = s->answers_.front();
    s->answers_.pop_front();
  }
  s->asked_.push_back(q);
  return q.answer;
}

}  // namespace mox::ui
