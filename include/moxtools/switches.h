/* Moxtools media library: string, switch and file-name helpers.
 *
 * Every function works in place on caller-owned, zero-terminated 8-bit strings.
 *
 * Buffers:
 *  - Functions that only shorten a string (trimming, token and switch readers, RemoveQuotes,
 *    RemoveMinusSwitches) work on any length.
 *  - A token or switch value written to a destination is never longer than the line it came from:
 *    a destination of strlen(line) + 1 bytes is enough (and, for GetSwitchStr, strlen(default) + 1).
 *    Destinations must not overlap the line.
 *  - Functions that can lengthen a string (AddBackslash, ExpandFileName, GetDrive, IsDirectory,
 *    GetFilePieces, GetTempName) write at most MOX_MAX_PATH bytes, terminator included: their
 *    path buffers must hold MOX_MAX_PATH bytes. When the result would not fit (or no full path can be
 *    formed) they refuse: the text is left unchanged and the result is 0 (null for GetTempName).
 *
 * Paths use "/" as the separator and have no drives: the "drive" of a full path is its leading "/",
 * and a root keeps its "/".
 *
 * Command lines: a switch is "/" + letter + optional value. A "/" inside a double-quoted stretch
 * (an odd number of double quotes before it in the line) is never a switch, so quoted file names may
 * contain "/". A blank is a byte from 0x00 to 0x20; bytes from 0x80 up are ordinary characters, so
 * UTF-8 names survive trimming and splitting.
 */
#ifndef MOXTOOLS_SWITCHES_H
#define MOXTOOLS_SWITCHES_H

#include <stdint.h>
#include "moxtools/export.h"

/* Capacity of every path buffer of the suite, terminator included (Linux's PATH_MAX). */
#define MOX_MAX_PATH 4096

MOX_EXTERN_C_BEGIN

/* ---- Trimming and tokens ---- */

/* Removes leading and trailing blanks. */
MOX_API void Trim(char* text);
/* The same as Trim. */
MOX_API void TrimAscii(char* text);
/* Removes leading blanks only. */
MOX_API void TrimL(char* text);
/* Trims; then, if the text is at least 2 characters long and starts and ends with a double quote,
 * removes those two quotes. */
MOX_API void RemoveQuotes(char* text);
/* Moves the first word of text into dst: the word runs to the first blank; the blanks after it and
 * then one comma are consumed with it; dst is trimmed; text loses the consumed characters and its
 * leading blanks. "a , b" gives "a ," and leaves "b"; "a, b" gives "a," and leaves "b". An empty text
 * gives an empty dst. */
MOX_API void GetAndRemoveFirst(char* dst, char* text);
/* As GetAndRemoveFirst, except that a word starting with a double quote runs to the next double
 * quote (dst gets what is between them, trimmed; only the closing quote is consumed after it), or,
 * without a closing quote, is the whole rest of the text, opening quote included; and the remaining
 * text is trimmed at both ends. */
MOX_API void GetAndRemoveFirstQuoted(char* dst, char* text);
/* Pointer to the first occurrence of ch in text, or null (also null for ch 0). */
MOX_API char* findchar(const char* text, int ch);

/* ---- Switches ----
 * The letter of the line and the letter asked for are both upper-cased (ASCII) before comparing.
 * Each call finds and removes the first match only; the blank after a switch stays in the line. */

/* A flag switch: "/" + letter followed by the end, a blank or one of the characters "!" to "/".
 * Removes the two characters and returns 1; else 0. "/O", "/O-", "/O/L3" match; "/O5", "/Ox" do not. */
MOX_API int GetSwitch(char* line, char letter);
/* A number switch: "/" + letter + digits or "-" + digits. Removes the slash, the letter, the sign and
 * the digits (whatever follows the digits stays) and returns the number, saturated to the signed
 * 32-bit range; or def when there is none. */
MOX_API int32_t GetSwitchNum(char* line, char letter, int32_t def);
/* A fraction switch: matches as GetSwitchNum; the value is read by atofr (decimal fractions and the
 * ratio form a;b, reduced) and everything read is removed. Fills *num and *den and returns 1; else
 * fills them with the defaults and returns 0. Either pointer may be null. */
MOX_API int GetSwitchFractional(char* line, char letter, int32_t* num, uint32_t* den,
                                int32_t defnum, uint32_t defden);
/* A text switch: "/" + letter + a non-blank. A value starting with a double quote runs to the next
 * double quote (which is consumed) or the end; otherwise it runs to a blank, a "/" or the end. The
 * switch is removed, the value (without quotes) copied to dst and the result is 1. Else dst receives
 * a copy of def (empty when def is null) and the result is 0. dst may be null. */
MOX_API int GetSwitchStr(char* line, char letter, char* dst, const char* def);
/* Applies every cancellation "/-X" in the line: each earlier switch "/X" (any case) is removed with
 * its value, then the three characters "/-X" go; later "/X" switches stay. A line that ends in "/-"
 * is cut at that slash. */
MOX_API void RemoveMinusSwitches(char* line);

/* ---- File names ---- */

/* Pointer to the dot that starts the extension of the last path component, or null. */
MOX_API char* HasExtension(const char* name);
/* Trims, then appends "/" unless the text is empty or already ends in "/". 1 done, 0 refused. */
MOX_API int AddBackslash(char* path);
/* Replaces the name with its full path: absolute, "." and ".." resolved on the text (symbolic links
 * are not followed), a trailing "/" kept. 1 done; 0 refused (empty name, too long, no current
 * directory). */
MOX_API int ExpandFileName(char* name);
/* Replaces the name with its full path and returns its first character ("/"), or 0 when refused. */
MOX_API char GetDrive(char* name);
/* 1 when the trimmed path (empty: the current directory) names an existing directory, else 0. The path
 * is rewritten to its full form without a trailing "/" (a root keeps it). With change set, a directory
 * also becomes the process's current directory. The current directory is never changed otherwise. */
MOX_API int IsDirectory(char* path, int change);
/* Replaces the path with the chosen pieces of its full form, in the order drive ("/"), directory (the
 * rest up to the last "/", inclusive), name, extension (from the last dot of the last component). An
 * existing directory is all directory: "/video" gives "/" + "video/" and no name or extension. An
 * empty path stays empty. 1 done, 0 refused. */
MOX_API int GetFilePieces(char* path, int drive, int dir, int name, int ext);
/* dst = dir followed by an 8.3 name: eight letters "A" + nibble i of number (lowest nibble first),
 * the first ones overwritten by the prefix (at most 8 characters used), then ".AAA". Prefix "QB" and
 * number 0x1234 give "QBCBAAAA.AAA". Returns dst, or null when refused. dst may equal dir. */
MOX_API char* GetTempName(char* dst, const char* dir, const char* prefix, uint32_t number);
/* 1 when the two names name different files. 0 after telling the user (an error message through the
 * user-interface layer) when they are the same: equal full paths, or the same existing file. */
MOX_API int CheckForDup(const char* in, const char* out);
/* 1 when the file may be written: it does not exist (or is a directory, which the write itself will
 * refuse), or the user answered Yes to "File <name> exists, overwrite?" (Yes/No, No the default). The
 * question goes through the user-interface layer (moxtools/ui.h), which serves the status-window and
 * the dialog flavour (dialog_flag 0 or not) alike. */
MOX_API int overwrite(const char* name, int dialog_flag);

MOX_EXTERN_C_END

#endif
