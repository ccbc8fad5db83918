// The question layer: argument checks, backend switching, the console backend with and without a
// terminal (a socket pair stands in for the terminal), and the scripted backend.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "moxtools/ui.h"
#include "platform/ui/ui.hpp"

namespace {

// Reads until read reports end of file or an error. The writing side must therefore be closed
// first, or the call waits.
std::string drain(int fd) {
  std::string s;
  char b[512];
  for (ssize_t n; (n = ::read(fd, b, sizeof b)) > 0;) s.append(b, static_cast<size_t>(n));
  return s;
}

// Each row installs a ScriptedUi, may queue one answer, asks once through the C entry, and checks
// the returned answer and the default the backend was shown. A default that is not offered is
// replaced: Ok under Yes/No shows No. An answer that is not offered falls back: Cancel under
// Yes/No gives No, 42 under Yes/No/Cancel gives Cancel, and Yes under Ok gives Ok. Button set 17
// acts as Yes/No.
TEST(Ui, AnswersAreCheckedAgainstTheButtons) {
  struct Case {
    int buttons;
    int default_answer;
    int scripted;  // -1: none
    int expect_default;
    int expect;
  };
  const Case cases[] = {
      {MOX_UI_BUTTONS_YESNO, MOX_UI_NO, MOX_UI_YES, MOX_UI_NO, MOX_UI_YES},
      {MOX_UI_BUTTONS_YESNO, MOX_UI_YES, -1, MOX_UI_YES, MOX_UI_YES},
      {MOX_UI_BUTTONS_YESNO, MOX_UI_OK, -1, MOX_UI_NO, MOX_UI_NO},           // default not offered
      {MOX_UI_BUTTONS_YESNO, MOX_UI_YES, MOX_UI_CANCEL, MOX_UI_YES, MOX_UI_NO},  // answer not offered
      {MOX_UI_BUTTONS_YESNOCANCEL, MOX_UI_YES, 42, MOX_UI_YES, MOX_UI_CANCEL},
      {MOX_UI_BUTTONS_OKCANCEL, MOX_UI_OK, MOX_UI_CANCEL, MOX_UI_OK, MOX_UI_CANCEL},
      {MOX_UI_BUTTONS_OK, MOX_UI_NO, MOX_UI_YES, MOX_UI_OK, MOX_UI_OK},
      {17, MOX_UI_YES, -1, MOX_UI_YES, MOX_UI_YES},  // unknown button set: Yes/No
  };
  for (const Case& c : cases) {
    // While it lives, the ScriptedUi is the backend MOXUIAsk reaches, as the nesting test below
    // confirms.
    mox::ui::ScriptedUi ui;
    if (c.scripted != -1) ui.answer(c.scripted);
    EXPECT_EQ(MOXUIAsk("T", "Q?", MOX_UI_QUESTION, c.buttons, c.default_answer), c.expect);
    auto asked = ui.asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].default_answer, c.expect_default);
    EXPECT_EQ(asked[0].title, "T");
    EXPECT_EQ(asked[0].text, "Q?");
  }
}

TEST(Ui, ScriptedBackendsNestAndRestore) {
  MOXUIBackend before;
  MOXUIGetBackend(&before);
  // A null ask hook is how the console backend shows through MOXUIGetBackend. The matching check
  // after both scopes proves the ScriptedUi objects put back what they replaced, innermost first.
  EXPECT_EQ(before.ask, nullptr);  // the console backend
  {
    mox::ui::ScriptedUi outer;
    {
      mox::ui::ScriptedUi inner;
      // Messages are recorded like questions, and only by the innermost live ScriptedUi.
      MOXUIMessage(nullptr, "to inner", MOX_UI_INFO);
      EXPECT_EQ(inner.asked().size(), 1u);
    }
    MOXUIMessage(nullptr, "to outer", MOX_UI_WARNING);
    ASSERT_EQ(outer.asked().size(), 1u);
    EXPECT_EQ(outer.asked()[0].text, "to outer");
    EXPECT_EQ(outer.asked()[0].icon, MOX_UI_WARNING);
  }
  MOXUIBackend after;
  MOXUIGetBackend(&after);
  EXPECT_EQ(after.ask, nullptr);
}

TEST(Ui, ConsoleWithoutTerminalTakesTheDefault) {
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  // An input descriptor of -1 means there is no terminal to read from. The prompt still goes to
  // the error descriptor, and the default answer is returned with a note saying so.
  mox::ui::ConsoleIo io{-1, err[1]};
  EXPECT_EQ(mox::ui::console_ask(io, "Quab", "File x exists, overwrite?", MOX_UI_QUESTION,
                                 MOX_UI_BUTTONS_YESNO, MOX_UI_NO),
            MOX_UI_NO);
  EXPECT_EQ(mox::ui::console_ask(io, nullptr, "Broken.", MOX_UI_ERROR, MOX_UI_BUTTONS_OK, MOX_UI_OK),
            MOX_UI_OK);
  ::close(err[1]);
  // The write end was closed just above, so drain meets end of file instead of waiting.
  const std::string printed = drain(err[0]);
  ::close(err[0]);
  // A title is printed before the text as "title: ". Without a title, the error icon puts "Error:
  // " in front instead.
  EXPECT_NE(printed.find("Quab: File x exists, overwrite?"), std::string::npos) << printed;
  EXPECT_NE(printed.find("No (no terminal)"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Error: Broken.\n"), std::string::npos) << printed;
}

// Each row types its input into one end of a socket pair and shuts that end for writing, so the
// console meets end of input after the typed text. Answers may be upper case, start with spaces,
// or be the first letter only. An empty line takes the default. After three stray lines, or at end
// of input, the default is returned.
TEST(Ui, ConsoleReadsTheAnswerFromTheTerminal) {
  struct Case {
    int buttons;
    int default_answer;
    const char* typed;
    int expect;
  };
  const Case cases[] = {
      {MOX_UI_BUTTONS_YESNO, MOX_UI_NO, "y\n", MOX_UI_YES},
      {MOX_UI_BUTTONS_YESNO, MOX_UI_NO, "  YES\n", MOX_UI_YES},
      {MOX_UI_BUTTONS_YESNO, MOX_UI_YES, "\n", MOX_UI_YES},
      {MOX_UI_BUTTONS_YESNO, MOX_UI_YES, "x\nn\n", MOX_UI_NO},  // asks again after a stray answer
      {MOX_UI_BUTTONS_YESNO, MOX_UI_NO, "c\nc\nc\ny\n", MOX_UI_NO},  // three strays: the default
      {MOX_UI_BUTTONS_YESNO, MOX_UI_YES, "", MOX_UI_YES},            // end of input
      {MOX_UI_BUTTONS_YESNOCANCEL, MOX_UI_YES, "cancel\n", MOX_UI_CANCEL},
      {MOX_UI_BUTTONS_OKCANCEL, MOX_UI_CANCEL, "o\n", MOX_UI_OK},
  };
  for (const Case& c : cases) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const std::string typed = c.typed;
    ASSERT_EQ(::write(sv[1], typed.data(), typed.size()), ssize_t(typed.size()));
    ::shutdown(sv[1], SHUT_WR);
    // The output descriptor is -1, yet the prompt comes back on sv[1]. The console therefore
    // writes its prompt to the same descriptor it reads from.
    mox::ui::ConsoleIo io{sv[0], -1};
    EXPECT_EQ(mox::ui::console_ask(io, nullptr, "Go on?", MOX_UI_QUESTION, c.buttons,
                                   c.default_answer),
              c.expect)
        << c.typed;
    ::close(sv[0]);
    const std::string prompt = drain(sv[1]);
    ::close(sv[1]);
    // rfind with position 0 can only match at the start, so this checks that the prompt begins
    // with the text and an opening bracket.
    EXPECT_EQ(prompt.rfind("Go on? [", 0), 0u) << prompt;
  }
}

}  // namespace
