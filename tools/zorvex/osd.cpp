// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/zorvex/osd.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <vector>

namespace zorvex::tool {

namespace {

// The face subtitles are drawn in first; fontconfig falls back from there.
constexpr const char* kFamily = "Noto Sans CJK SC";

// The code points of UTF-8 text; a broken sequence gives U+FFFD.
std::vector<char32_t> CodePoints(const std::string& text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The leading bits give the number of bytes that follow: 0xxxxxxx none, 110xxxxx one, 1110xxxx
    // two, 11110xxx three. Anything else, such as a stray continuation byte, gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // Keeps the lead byte's payload; each later byte adds six bits. C3 A9 gives 3, then (3 << 6) |
    // 0x29 = 0xE9.
    char32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto t = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      ok = (t & 0xC0) == 0x80;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      // Skips one byte only, so a good character after a broken lead survives: C3 41 gives U+FFFD
      // and 'A'.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

}  // namespace

struct Osd::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int pixelSize = 0;
  ~Face() {
    // The face goes first: FT_Done_FreeType also frees the library's faces, so the other order
    // would release it twice.
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

// A failure at any step leaves the face null; the seek bar still works then, but Draw skips text.
Osd::Osd() : face_(std::make_unique<Face>()) {
  std::string file;
  int index = 0;
  if (FcInit()) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kFamily));
    // FcFontMatch expects both substitutions to have been applied to the pattern.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* path = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
      // path points into match, so it is copied before match is destroyed.
      file = reinterpret_cast<const char*>(path);
      // A collection file holds several faces; the index selects the matched one.
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
    }
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
  }
  if (file.empty() || FT_Init_FreeType(&face_->library) != 0 ||
      FT_New_Face(face_->library, file.c_str(), index, &face_->face) != 0) {
    face_->face = nullptr;
  }
}

// Defined here because unique_ptr needs the complete Face to delete it.
Osd::~Osd() = default;

bool Osd::HasFace() const { return face_->face != nullptr; }

// Replaces the current message. The end is exclusive: shown at 1000 for 1500 ms, it is drawn at
// 2499 and gone at 2500.
void Osd::Show(const std::string& text, int64_t nowMs, int64_t durationMs) {
  text_ = text;
  textUntil_ = nowMs + durationMs;
}

void Osd::ShowBar(double fraction, int64_t nowMs, int64_t durationMs) {
  // Clamping keeps the filled part within the picture's width in Draw.
  bar_ = std::clamp(fraction, 0.0, 1.0);
  barUntil_ = nowMs + durationMs;
}

bool Osd::Active(int64_t nowMs) const { return nowMs < textUntil_ || nowMs < barUntil_; }

// Once both have run out this is a time in the past; the fields are not reset.
int64_t Osd::Until() const { return std::max(textUntil_, barUntil_); }

void Osd::Draw(uint8_t* i420, int width, int height, int64_t nowMs) {
  if (width <= 0 || height <= 0) return;
  uint8_t* y = i420;
  // The planes follow each other without row padding: at 640x360, U starts at 230400 and V at
  // 288000.
  uint8_t* u = i420 + width * height;
  uint8_t* v = u + (width / 2) * (height / 2);
  // Darkens a box and takes its colour out, so white text reads on any picture.
  auto shade = [&](int x0, int y0, int x1, int y1) {
    x0 = std::max(0, x0), y0 = std::max(0, y0);
    x1 = std::min(width, x1), y1 = std::min(height, y1);
    for (int row = y0; row < y1; ++row) {
      // White 235 becomes 94 and black 16 becomes 21, so the picture stays faintly visible.
      for (int col = x0; col < x1; ++col) y[row * width + col] = y[row * width + col] / 3 + 16;
    }
    // Chroma has half the resolution both ways, and 128 means no colour.
    for (int row = y0 / 2; row < y1 / 2; ++row) {
      for (int col = x0 / 2; col < x1 / 2; ++col) {
        u[row * (width / 2) + col] = 128;
        v[row * (width / 2) + col] = 128;
      }
    }
  };
  if (nowMs < barUntil_ && bar_ >= 0) {
    // At height 720 the bar is 12 rows, centred in a shaded strip of 36.
    const int barHeight = std::max(4, height / 60);
    shade(0, height - barHeight * 3, width, height);
    const int filled = static_cast<int>(bar_ * width);
    for (int row = height - barHeight * 2; row < height - barHeight; ++row) {
      for (int col = 0; col < filled; ++col) y[row * width + col] = 235;
    }
  }
  if (nowMs >= textUntil_ || text_.empty() || face_->face == nullptr) return;
  FT_Face face = face_->face;
  const int size = std::max(12, height / 22);
  if (size != face_->pixelSize) {
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
    face_->pixelSize = size;
  }
  // FreeType metrics are in 1/64 pixel, hence the shift by 6.
  const int lineHeight = static_cast<int>(face->size->metrics.height >> 6);
  const int ascender = static_cast<int>(face->size->metrics.ascender >> 6);
  const int margin = size / 2;
  // First the extent, to shade behind the text.
  std::vector<std::vector<char32_t>> lines(1);
  for (char32_t cp : CodePoints(text_)) {
    if (cp == U'\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(cp);
    }
  }
  int widest = 0;
  for (const auto& line : lines) {
    int pen = 0;
    for (char32_t cp : line) {
      // Must add up advances as the drawing pass does, or the box would not fit the text.
      if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT) == 0) pen += face->glyph->advance.x >> 6;
    }
    widest = std::max(widest, pen);
  }
  const int boxHeight = lineHeight * static_cast<int>(lines.size());
  shade(margin / 2, margin / 2, margin + widest + margin / 2, margin + boxHeight + margin / 2);
  int baseline = margin + ascender;
  for (const auto& line : lines) {
    int pen = margin;
    for (char32_t cp : line) {
      if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot g = face->glyph;
      const FT_Bitmap& b = g->bitmap;
      for (unsigned r = 0; r < b.rows; ++r) {
        // bitmap_top counts upwards from the baseline, while rows count downwards.
        const int row = baseline - g->bitmap_top + static_cast<int>(r);
        if (row < 0 || row >= height) continue;
        for (unsigned c = 0; c < b.width; ++c) {
          const int col = pen + g->bitmap_left + static_cast<int>(c);
          if (col < 0 || col >= width) continue;
          const unsigned alpha = b.buffer[r * static_cast<unsigned>(b.pitch) + c];
          uint8_t& luma = y[row * width + col];
          // Blends towards white by coverage: over luma 94, alpha 128 gives 164, and 255 gives
          // 235.
          luma = static_cast<uint8_t>((luma * (255 - alpha) + 235 * alpha) / 255);
        }
      }
      pen += static_cast<int>(g->advance.x >> 6);
    }
    baseline += lineHeight;
  }
}

}  // namespace zorvex::tool
