/* Moxtools media library: memory hooks, allocator, clock and number helpers.
 *
 * Every buffer of the library goes through moxmalloc/moxfree. A host program may route all of them to
 * its own heap with MOXSetMemory; each block remembers the release hook that was installed when it was
 * allocated, so changing the hooks later never sends a block to the wrong heap.
 *
 * MOXTimerRead is a zero-based millisecond clock that never runs backwards (within the 32-bit wrap).
 */
#ifndef MOXTOOLS_MEMORY_H
#define MOXTOOLS_MEMORY_H

#include <stddef.h>
#include <stdint.h>
#include "moxtools/export.h"

MOX_EXTERN_C_BEGIN

/* Allocation hook: receives the raw byte count (the request plus 64 header bytes). It returns the raw
 * block, NULL to let the standard heap serve the request, or MOX_ALLOC_FAIL to make moxmalloc fail. */
typedef void* (*MOXAllocHook)(size_t bytes);
/* Release hook: receives exactly the raw pointer the allocation hook returned. */
typedef void (*MOXFreeHook)(void* raw);

#define MOX_ALLOC_FAIL ((void*)(uintptr_t)-1)

/* Installs both hooks (either may be NULL). Meant to be called once, before the first allocation. */
MOX_API void MOXSetMemory(MOXAllocHook alloc_hook, MOXFreeHook free_hook);

/* A 32-byte-aligned block of `bytes` bytes, or NULL for 0, 0xFFFFFFFF, a refusing hook or no memory. */
MOX_API void* moxmalloc(uint32_t bytes);

/* Releases a block from moxmalloc to wherever it came from; NULL does nothing. */
MOX_API void moxfree(void* block);

/* Milliseconds since the first call (the first call returns 0); never decreases. */
MOX_API uint32_t MOXTimerRead(void);

/* Reduces the fraction *a / *b by their greatest common divisor; nothing when either is 0. */
MOX_API void GCDNums(uint32_t* a, uint32_t* b);

/* Parses "29.97", "-5", ".5" or a ratio "30000;1001" into a reduced fraction. Returns a pointer to the
 * first character not parsed; text that is not a number gives 0/1 and returns `text`. */
MOX_API const char* atofr(const char* text, int32_t* num, uint32_t* den);

/* Frame duration in units of 10 microseconds: v > 0 is frames per second, -1500 <= v < 0 milliseconds
 * per frame, v < -1500 the duration itself; 0 gives 0 and any other result is at least 5. */
MOX_API int32_t MakeFrameRate(int32_t v);

/* Writes v as a signed decimal number (at most 12 bytes with the zero); returns the terminating zero. */
MOX_API char* U32toa(char* buf, uint32_t v);

/* Decimal conversion: leading blanks, optional sign, digits (saturating at the 32-bit signed range). */
MOX_API uint32_t atoU32(const char* text);

/* Writes v with thousands separators, e.g. "1,234,567" (at most 27 bytes); returns buf. */
MOX_API char* CommaNum(char* buf, uint64_t v);

/* Writes a readable duration such as "2 minutes 1 second" (at most 22 bytes); returns buf. */
MOX_API char* GetElapsedTime(char* buf, uint32_t ms);

/* Size of the named file in bytes, 0 when it cannot be opened. */
MOX_API uint64_t moxfilesize(const char* name);

MOX_EXTERN_C_END

#endif
