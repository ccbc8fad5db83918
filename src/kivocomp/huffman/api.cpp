// Exported C entry points of the Huffman statistics encoder: argument checks, then the C++ tree.
#include <memory>
#include <new>

#include "kivocomp/huffman/huff_handle.hpp"
#include "moxtools/huffman.h"

extern "C" {

MOX_API HuffTree* HuffOpen(uint32_t kind) {
  // Held in a unique_ptr so that the handle is freed if the tree cannot be created.
  std::unique_ptr<HuffTree> h(new (std::nothrow) HuffTree);
  if (!h) return nullptr;
  // A nonzero low byte of kind gives a byte tree; otherwise a value tree with its two byte
  // subtrees.
  h->tree = mox::huff::Tree::create((kind & 0xFF) != 0);
  if (!h->tree) return nullptr;
  // The tree writes through the handle's sink, whose file stays null until HuffSetOutput sets it.
  h->tree->set_output(&h->sink);
  return h.release();
}

MOX_API void HuffSetOutput(HuffTree* tree, MOXFILE* output) {
  if (tree) tree->sink.file = output;
}

MOX_API void HuffInitStats(HuffTree* tree) {
  if (tree) tree->tree->init_stats();
}

MOX_API void HuffInitLasts(HuffTree* tree) {
  if (tree) tree->tree->init_lasts();
}

MOX_API void HuffAddStat(HuffTree* tree, uint32_t symbol) {
  if (tree) tree->tree->add_stat(symbol);
}

MOX_API int32_t HuffStartEncode(HuffTree* tree) {
  // -1 matches the build-failure result of start_encode.
  if (!tree) return -1;
  return tree->tree->start_encode();
}

MOX_API uint32_t HuffEncode(HuffTree* tree, uint32_t symbol) {
  if (!tree) return 0;
  return tree->tree->encode(symbol);
}

MOX_API void HuffClose(HuffTree* tree) {
  delete tree;
}

}  // extern "C"
