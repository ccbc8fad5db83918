// The significance-list coding of DCT coefficients and of pixel residues, written once for both
// directions. The walk is a template over an Io policy: the decoder's policy reads each decision
// bit from the stream, the encoder's policy decides it from the values it wants to send and writes
// it. Because both run the very same walk, the writer emits exactly the bits the reader takes.
//
// The list holds entries (coded index k, mode) packed into one byte (k << 2 | mode; 0 = cleared).
// It grows at both ends: entries put in front are visited from the next walk on, entries appended
// at the end in the same walk. Its size is bounded by the structure alone, whatever the bits say:
// every group of four indexes is expanded at most once, so at most 64 entries are put in front and
// at most 9 appended after the initial ones.
//
// Io policy:
//   int  planes();                        // number of bit planes (coefficients: 4 bits)
//   int  step_exponent();                 // residues: 3 bits e
//   bool entry_bit(int k, int mode, int plane);   // 1 = the entry's coefficients need attention
//   bool defer_bit(int k, int plane);     // inside a group: 1 = not yet (mode 3), 0 = value now
//   int  value(int k, int plane);         // coefficient value significant in this plane
//   bool sign_bit(int k);                 // residues: 1 = negative
//   bool refine_bit(int k, int plane);    // residues: 1 = one more step away from zero
//   int  zero_run(const uint8_t* entries, int n, int plane);  // coefficients: see below
#pragma once

#include <cstdint>

#include "quab/common/quab_tables.hpp"

namespace mox {

namespace quab_detail {

struct SigList {
  static constexpr int kFront = 72;
  uint8_t e[kFront + 24];
  int head = kFront, tail = kFront;
  void append(int k, int mode) { e[tail++] = static_cast<uint8_t>(k << 2 | mode); }
  void prepend(int k) { e[--head] = static_cast<uint8_t>(k << 2 | 3); }
  // Entry i, a mode-1 entry (indexes k..k+15) that answered 1, becomes group k (mode 2) and the
  // groups k + 4, k + 8 and k + 12 are appended.
  void split(int i, int k) {
    e[i] = static_cast<uint8_t>(k << 2 | 2);
    append(k + 4, 2);
    append(k + 8, 2);
    append(k + 12, 2);
  }
  // Entry i, a group or mode-0 entry that answered 1, hands over the four values k..k+3: a group
  // is cleared, a mode-0 entry leaves the mode-1 entry at k + 4 in its place.
  void open_group(int i, int k, int mode) {
    e[i] = mode == 0 ? static_cast<uint8_t>((k + 4) << 2 | 1) : 0;
  }
};

}  // namespace quab_detail

// Coefficients 1..63 of a DCT block, into coef (position order). coef[0] is left alone; the
// caller zeroes the others beforehand.
//
// Entries put in front are always single coefficients (mode 3), and a front entry that gets its
// value is removed (not cleared) so the list always starts with a run of mode-3 entries. Most of
// them answer 0 in a given plane; io.zero_run(entries, n, plane) answers that run at once: it
// takes (or writes) the 0 bits of the leading entries and returns how many answered 0, stopping
// before the first entry that answers 1. Removing instead of clearing moves `head` up, so the
// room for entries put in front never shrinks.
template <class Io>
inline void QuabCodeCoefficients(Io& io, int16_t* coef) {
  quab_detail::SigList list;
  list.append(4, 0);
  list.append(24, 0);
  list.append(44, 0);
  list.append(1, 3);
  list.append(2, 3);
  list.append(3, 3);
  const int planes = io.planes();
  for (int b = planes - 1; b >= 0; --b) {
    int i = list.head;
    int front_end = i;
    while (front_end < list.tail && (list.e[front_end] & 3) == 3) ++front_end;
    while (i < front_end) {
      i += io.zero_run(list.e + i, front_end - i, b);
      if (i == front_end) break;
      const int k = list.e[i] >> 2;
      io.entry_bit(k, 3, b);  // answers 1
      coef[kQuabCoefOrder[k]] = static_cast<int16_t>(io.value(k, b));
      // Drop the entry, keeping the order: the entries before it move up by one.
      for (int j = i; j > list.head; --j) list.e[j] = list.e[j - 1];
      ++list.head;
      ++i;
    }
    for (; i < list.tail; ++i) {
      const uint8_t e = list.e[i];
      if (e == 0) continue;
      const int k = e >> 2, mode = e & 3;
      if (!io.entry_bit(k, mode, b)) continue;
      if (mode == 3) {
        list.e[i] = 0;
        coef[kQuabCoefOrder[k]] = static_cast<int16_t>(io.value(k, b));
        continue;
      }
      if (mode == 1) {
        list.split(i, k);
        continue;
      }
      list.open_group(i, k, mode);
      for (int j = k; j < k + 4; ++j) {
        if (io.defer_bit(j, b)) {
          list.prepend(j);
        } else {
          coef[kQuabCoefOrder[j]] = static_cast<int16_t>(io.value(j, b));
        }
      }
    }
  }
}

// A residue with limit n: 64 values in coded order (res[k], k = coded index; the caller zeroes
// them). Returns the number of changes made (at most n + 1).
template <class Io>
inline int QuabCodeResidue(Io& io, int limit, int16_t* res) {
  quab_detail::SigList list;
  list.append(4, 0);
  list.append(24, 0);
  list.append(44, 0);
  list.append(0, 2);
  uint8_t nonzero[64];
  int nonzero_count = 0;
  int changes = 0;
  const int stop = limit + 1;
  const int e = io.step_exponent();
  for (int b = e; b >= 0; --b) {
    const int step = 1 << b;
    const int refine_count = nonzero_count;
    for (int i = 0; i < refine_count; ++i) {
      const int k = nonzero[i];
      if (io.refine_bit(k, b)) {
        res[k] = static_cast<int16_t>(res[k] < 0 ? res[k] - step : res[k] + step);
        if (++changes == stop) return changes;
      }
    }
    // A value becomes significant: appended to the non-zero list as +step or -step.
    auto significant = [&](int k) {
      nonzero[nonzero_count++] = static_cast<uint8_t>(k);
      res[k] = static_cast<int16_t>(io.sign_bit(k) ? -step : step);
      return ++changes == stop;
    };
    for (int i = list.head; i < list.tail; ++i) {
      const uint8_t en = list.e[i];
      if (en == 0) continue;
      const int k = en >> 2, mode = en & 3;
      if (!io.entry_bit(k, mode, b)) continue;
      if (mode == 3) {
        list.e[i] = 0;
        if (significant(k)) return changes;
        continue;
      }
      if (mode == 1) {
        list.split(i, k);
        continue;
      }
      list.open_group(i, k, mode);
      for (int j = k; j < k + 4; ++j) {
        if (io.defer_bit(j, b)) {
          list.prepend(j);
        } else if (significant(j)) {
          return changes;
        }
      }
    }
  }
  return changes;
}

}  // namespace mox
