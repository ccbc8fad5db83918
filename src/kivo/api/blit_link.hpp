// The blitting library's interface, included under one roof with the format headers: both name a
// picture-size limit kMaxPictureSide, so the blitting one is seen here as kBlitMaxPictureSide.
#pragma once

#define kMaxPictureSide kBlitMaxPictureSide
#include "kivo/blit/kivo_blit.hpp"
#undef kMaxPictureSide
