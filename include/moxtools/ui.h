/* Moxtools: questions and messages to the user.
 *
 * Every question or message box of the suite goes through one process-wide backend: a table of one
 * function. Without an installed backend the console backend answers: messages go to stderr,
 * questions are asked on the controlling terminal, and without a terminal the question is printed on
 * stderr and its default answer taken. Graphical programs install their own backend (a window
 * toolkit's message box) at start; tests install a scripted one.
 */
#ifndef MOXTOOLS_UI_H
#define MOXTOOLS_UI_H

#include "moxtools/export.h"

/* Icons. */
#define MOX_UI_INFO 0
#define MOX_UI_WARNING 1
#define MOX_UI_ERROR 2
#define MOX_UI_QUESTION 3

/* Button sets. */
#define MOX_UI_BUTTONS_OK 0
#define MOX_UI_BUTTONS_OKCANCEL 1
#define MOX_UI_BUTTONS_YESNO 2
#define MOX_UI_BUTTONS_YESNOCANCEL 3

/* Answers. */
#define MOX_UI_NO 0
#define MOX_UI_YES 1
#define MOX_UI_CANCEL 2
#define MOX_UI_OK 3

MOX_EXTERN_C_BEGIN

typedef struct MOXUIBackend {
  void* context; /* passed back to ask unchanged */
  /* Shows text (title may be null: the backend picks one) with the icon and the button set, with
   * default_answer as the preselected button, and returns the answer. An answer that is not one of
   * the offered buttons is taken as the most cautious one (Cancel, else No, else OK). Called on the
   * asking thread; a backend that needs its own thread must marshal. */
  int (*ask)(void* context, const char* title, const char* text, int icon, int buttons,
             int default_answer);
} MOXUIBackend;

/* Installs a backend (copied); null or a table without ask reinstalls the console backend. */
MOX_API void MOXUISetBackend(const MOXUIBackend* backend);
/* Copies the installed backend into *out (both fields null for the console backend). */
MOX_API void MOXUIGetBackend(MOXUIBackend* out);

/* Asks and returns one of the offered answers. An invalid button set counts as Yes/No; a default that
 * is not offered becomes the most cautious offered answer. */
MOX_API int MOXUIAsk(const char* title, const char* text, int icon, int buttons, int default_answer);
/* A message with an OK button. */
MOX_API void MOXUIMessage(const char* title, const char* text, int icon);

MOX_EXTERN_C_END

#endif
