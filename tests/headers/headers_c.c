#include "moxtools/flic_out.h"
#include "moxtools/kivo.h"
#include "moxtools/moxutil.h"

/* Touches one function of each header so a C caller links against the exported names. */
int mox_headers_from_c(void) {
  char buf[32];
  void* p = moxmalloc(16);
  moxfree(p);
  CommaNum(buf, 1234567u);
  YUV_init(0xFFFFFFFFu);
  if (MOXOFlicClose(MOXOFlicCreate(0, 2, 2, -6667)) != 0) return 0;
  return buf[1] == ',' ? 1 : 0;
}
