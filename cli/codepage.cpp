/*
 * Runs text through iconv, from a code page to UTF-8 and back. Each call maps the Windows number
 * to an iconv name and opens its own descriptor, closed on return. Decoding steps over a byte
 * iconv refuses; encoding gives up there with an exception.
 */
#include "cli/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace lyrscan {

namespace {

// The ISO range is offset by 28590, so 28595 gives ISO-8859-5; a number without a case falls
// through to the CP form, so 1251 gives CP1251.
std::string IconvName(unsigned code_page) {
  switch (code_page) {
    case 65001: return "UTF-8";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    default:
      if (code_page >= 28591 && code_page <= 28599) return "ISO-8859-" + std::to_string(code_page - 28590);
      return "CP" + std::to_string(code_page);
  }
}

class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : handle_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (valid()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  void Reset() { iconv(handle_, nullptr, nullptr, nullptr, nullptr); }

  // Converts as much as it can; returns false at a byte it cannot convert,
  // with `input` left pointing at it.
  bool Convert(std::string_view& input, std::string& output) {
    char buffer[4096];
    while (!input.empty()) {
      char* in = const_cast<char*>(input.data());
      std::size_t in_left = input.size();
      char* out = buffer;
      std::size_t out_left = sizeof buffer;
      const std::size_t done = iconv(handle_, &in, &in_left, &out, &out_left);
      output.append(buffer, static_cast<std::size_t>(out - buffer));
      input.remove_prefix(input.size() - in_left);
      // E2BIG only means the buffer filled up, so the loop goes on with the remaining input; other
      // errors stop it, after the converted bytes were kept.
      if (done == static_cast<std::size_t>(-1) && errno != E2BIG) return false;
    }
    return true;
  }

 private:
  iconv_t handle_;
};

// Two bytes suffice up to 0xFF: 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, unsigned char byte) {
  if (byte < 0x80) {
    out += static_cast<char>(byte);
  } else {
    out += static_cast<char>(0xC0 | (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
  }
}

}  // namespace

bool IsKnownCodePage(unsigned code_page) { return Converter("UTF-8", IconvName(code_page)).valid(); }

std::string DecodeCodePage(std::string_view narrow, unsigned code_page) {
  Converter converter("UTF-8", IconvName(code_page));
  std::string out;
  out.reserve(narrow.size());
  if (!converter.valid()) {
    for (const char c : narrow) AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
  }
  // Each failure consumes the byte at the front, so the loop ends; Reset drops any shift state
  // left from before it.
  while (!converter.Convert(narrow, out)) {
    AppendUtf8(out, static_cast<unsigned char>(narrow.front()));
    narrow.remove_prefix(1);
    converter.Reset();
  }
  return out;
}

std::string EncodeCodePage(std::string_view utf8, unsigned code_page) {
  Converter converter(IconvName(code_page), "UTF-8");
  std::string out;
  if (!converter.valid() || !converter.Convert(utf8, out)) {
    throw std::runtime_error("text cannot be written in code page " + std::to_string(code_page));
  }
  return out;
}

}  // namespace lyrscan
