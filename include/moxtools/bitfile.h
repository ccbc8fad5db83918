/* Moxtools media library: buffered bit-addressable file and log.
 *
 * A MOXFILE is a file with an optional memory buffer, 64-bit positions and a bit cursor. The same
 * handle reads or writes byte runs, little-endian integers or 1 to 32 bits at a time, least
 * significant bit first, and switches between reading and writing on demand.
 *
 * A handle whose file has been closed (and a NULL handle) is safe to pass anywhere: positions are 0,
 * MOXFileAtEnd is 1, reads deliver nothing and writes take nothing.
 */
#ifndef MOXTOOLS_BITFILE_H
#define MOXTOOLS_BITFILE_H

#include <stdint.h>
#include "moxtools/export.h"

MOX_EXTERN_C_BEGIN

typedef struct MOXFILE MOXFILE;

/* Access values of MOXFileOpen. */
#define MOXFILE_READ 250
#define MOXFILE_READWRITE 251

/* Size of the name field: MOXFileGetName copies at most this many bytes (with the zero) into a
 * caller's buffer; the pointer it returns always holds the full name. */
#define MOXFILE_NAME_FIELD 128

/* Opening and closing. The buffer size's magnitude is the capacity (0 = unbuffered). */
MOX_API MOXFILE* MOXFileOpen(int32_t buffer_size, const char* name, int32_t access);
MOX_API MOXFILE* MOXFileCreate(int32_t buffer_size, const char* name);
MOX_API MOXFILE* MOXFileCreateWithRead(int32_t buffer_size, const char* name);
MOX_API void MOXFileClose(MOXFILE* f);

/* Positions. */
MOX_API uint64_t MOXFileGetPos(MOXFILE* f);
MOX_API uint64_t MOXFileSetPos(MOXFILE* f, uint64_t pos); /* returns the position before the move */
MOX_API uint64_t MOXFileSize(MOXFILE* f);
MOX_API uint32_t MOXFileAtEnd(MOXFILE* f);
MOX_API uint32_t MOXFileIsInBuffer(MOXFILE* f, uint64_t pos);
MOX_API uint32_t MOXFileBitPos(MOXFILE* f);

/* Reading. GetNB ignores the bit cursor; the others read through it. Bytes that could not be read
 * (end of file) are delivered as zeros; the single-value readers then return zero bits. */
MOX_API uint32_t MOXFileGetNB(MOXFILE* f, void* dst, uint32_t count);
MOX_API uint32_t MOXFileGet(MOXFILE* f, void* dst, uint32_t count);
MOX_API uint32_t MOXFileGet8(MOXFILE* f);
MOX_API uint32_t MOXFileGet16(MOXFILE* f);
MOX_API uint32_t MOXFileGet32(MOXFILE* f);
MOX_API uint32_t MOXFileGetBits(MOXFILE* f, uint32_t n);
MOX_API char* MOXFileGetLine(MOXFILE* f, char* dst, int32_t max);

/* Writing. PutNB ignores the bit cursor; the others write through it. */
MOX_API uint32_t MOXFilePutNB(MOXFILE* f, const void* src, uint32_t count);
MOX_API uint32_t MOXFilePut(MOXFILE* f, const void* src, uint32_t count);
MOX_API uint32_t MOXFilePut8(MOXFILE* f, uint32_t value);
MOX_API uint32_t MOXFilePut16(MOXFILE* f, uint32_t value);
MOX_API uint32_t MOXFilePut32(MOXFILE* f, uint32_t value);
MOX_API void MOXFilePutBits(MOXFILE* f, uint32_t value, uint32_t n);

/* Nonzero once the operating system wrote fewer bytes than asked (never cleared). */
MOX_API uint32_t MOXFileWriteError(MOXFILE* f);

/* Alignment and flushing. */
MOX_API void MOXFileByteAlign(MOXFILE* f);
MOX_API void MOXFileAlign(MOXFILE* f, uint32_t multiple);
MOX_API void MOXFileFlush(MOXFILE* f, uint32_t hard);

/* Names and times. Time stamps are the high 32 bits of the last-write time counted in 100-nanosecond
 * units since 1601-01-01 UTC (a resolution of about 429.5 seconds). */
MOX_API const char* MOXFileGetName(MOXFILE* f, char* dst);
MOX_API uint32_t MOXFileGetTime(MOXFILE* f);
MOX_API void MOXFileSetTime(MOXFILE* f, uint32_t stamp);

/* 0 on success, 1 when the file was not found, 2 on any other failure. MOXFileRename never replaces
 * an existing file of the new name. */
MOX_API uint32_t MOXFileErase(const char* name);
MOX_API uint32_t MOXFileRename(const char* new_name, const char* existing_name);

/* Appends text (no line end added) to the named file, creating it when missing. */
MOX_API void LogString(const char* name, const char* text);

MOX_EXTERN_C_END

#endif
