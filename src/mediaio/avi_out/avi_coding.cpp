/*
 * Turns a user's setting text into an AVI video coding choice, reads that text from the profile,
 * and lowers run-length coding to uncompressed bitmaps for outputs that are not 8-bit.
 */
#include "mediaio/avi_out/avi_coding.hpp"

#include <cctype>
#include <string>

#include "platform/profile.hpp"

namespace mox::mediaio {
namespace {

// Trims blanks at both ends, then lowercases; characters pass through unsigned char because
// isspace and tolower take no negative values.
std::string lowered(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool ParseAviCoding(std::string_view text, AviVideoCodingChoice* out) {
  const std::string s = lowered(text);
  AviVideoCodingChoice c;
  if (s.empty() || s == "dib") {
    c.coding = AviCoding::kDib;
  } else if (s == "rle8") {
    c.coding = AviCoding::kRle8;
  } else if (s == "mjpeg") {
    c.coding = AviCoding::kMotionJpeg;
  } else if (s.rfind("mjpeg:", 0) == 0) {
    const std::string q = s.substr(6);
    // At most three digits, so stoi cannot throw or overflow here; "mjpeg:090" gives 90, while
    // "mjpeg:0" and "mjpeg:101" fail the range test.
    if (q.empty() || q.size() > 3 || q.find_first_not_of("0123456789") != std::string::npos) return false;
    const int quality = std::stoi(q);
    if (quality < 1 || quality > 100) return false;
    c.coding = AviCoding::kMotionJpeg;
    c.quality = quality;
  } else {
    return false;
  }
  *out = c;
  return true;
}

AviVideoCodingChoice AviCodingFromProfile() {
  AviVideoCodingChoice c;
  // A failed parse leaves c as default-constructed.
  ParseAviCoding(platform::profile_get_string(kAviCodingSection, kAviCodingKey, ""), &c);
  return c;
}

AviVideoCodingChoice AviCodingForDepth(AviVideoCodingChoice choice, uint32_t bits) {
  // Only run-length coding depends on the depth; every other choice is returned unchanged.
  if (choice.coding == AviCoding::kRle8 && bits != 8) choice.coding = AviCoding::kDib;
  return choice;
}

}  // namespace mox::mediaio
