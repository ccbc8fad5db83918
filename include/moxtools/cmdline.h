/* Moxtools: the command text of a program, rebuilt from its arguments.
 *
 * The suite's tools read one line of text: names, then switches ("/" + letter + value). On Linux the
 * shell splits that line into arguments, and names themselves contain "/", so every program rebuilds
 * its command text with the same rule:
 *  - an argument that does not start with "/" is a name;
 *  - an argument that starts with "/" is switch text when it is not an existing path and its
 *    directory part (up to its last "/") is not an existing directory other than "/" itself; otherwise
 *    it is a name;
 *  - names are written in double quotes (so their "/" are never read as switches), switch text as it
 *    stands; arguments are separated by one blank.
 * "/P/L3" and "/L4" are switch text; "/tmp/new.avi" is a name when /tmp exists, even if the file
 * does not.
 */
#ifndef MOXTOOLS_CMDLINE_H
#define MOXTOOLS_CMDLINE_H

#include <stddef.h>
#include "moxtools/export.h"

MOX_EXTERN_C_BEGIN

/* 1 when arg is switch text by the rule above, else 0. */
MOX_API int MOXIsSwitchArgument(const char* arg);

/* Writes the command text of argv[1] .. argv[argc - 1] (argv[0], the program, is skipped) to dst,
 * which holds cap bytes. Returns the length of the whole text without its terminator; when that is
 * cap or more nothing is written but an empty text (if cap > 0), and the caller may retry with a
 * larger buffer. Returns -1 (and an empty text) when an argument cannot be written: a name that
 * contains a double quote has no quoted form. */
MOX_API long MOXCommandText(int argc, const char* const* argv, char* dst, size_t cap);

MOX_EXTERN_C_END

#endif
