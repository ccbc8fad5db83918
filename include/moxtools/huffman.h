/* Moxtools media library: Huffman statistics encoder.
 *
 * Writes the byte trees and 16-bit value trees of the Kivo format. For each block of data:
 * HuffInitStats, HuffAddStat for every symbol in coding order, HuffStartEncode (builds the code and
 * writes the tree description to the tree's output), then HuffEncode for the same symbols in the
 * same order. Trees are created with HuffOpen and freed with HuffClose; a tree never closes the
 * MOXFILE it writes to. HuffStartEncode calls must not run at the same time on several threads
 * with trees that share an output; everything else touches only its own tree.
 */
#ifndef MOXTOOLS_HUFFMAN_H
#define MOXTOOLS_HUFFMAN_H

#include <stdint.h>
#include "moxtools/export.h"
#include "moxtools/bitfile.h"

MOX_EXTERN_C_BEGIN

typedef struct HuffTree HuffTree;

/* Kinds for HuffOpen: a nonzero low byte makes a byte tree (symbols 0..255), 0 a value tree
 * (16-bit symbols, with its own low-byte and high-byte trees and three escape symbols). */
#define HUFF_VALUE_TREE 0
#define HUFF_BYTE_TREE 1

/* New tree, or NULL when memory runs out. */
MOX_API HuffTree* HuffOpen(uint32_t kind);
/* Sets the file that receives the tree description and the codes (also for the byte trees). */
MOX_API void HuffSetOutput(HuffTree* tree, MOXFILE* output);
/* Clears the counts, escape counters, recent values and the has-statistics flag. */
MOX_API void HuffInitStats(HuffTree* tree);
/* Sets the three recent values to 0 (at the points where the decoder resets its cache). */
MOX_API void HuffInitLasts(HuffTree* tree);
/* Counts one occurrence of the symbol (only its low 16 bits count). */
MOX_API void HuffAddStat(HuffTree* tree, uint32_t symbol);
/* Builds the code and writes the tree description. Returns the tree's node-memory size in bytes
 * (12 without statistics, 20 for one symbol, else 8 x leaves + 8), or -1 when a code would be
 * deeper than 30 bits or the tree is too large; the output is then incomplete. */
MOX_API int32_t HuffStartEncode(HuffTree* tree);
/* Writes the symbol's code (an escape code when that is shorter); returns the bits written as a
 * number (0 when the code is empty). */
MOX_API uint32_t HuffEncode(HuffTree* tree, uint32_t symbol);
/* Frees the tree and its byte trees. NULL is accepted. */
MOX_API void HuffClose(HuffTree* tree);

MOX_EXTERN_C_END

#endif
