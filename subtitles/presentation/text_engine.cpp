// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/presentation/text_engine.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace zorvex {
namespace {

constexpr const char* kPrimaryFamily = "微软雅黑";
constexpr const char* kSecondFamily = "Noto Sans CJK SC";
constexpr const char* kLanguage = "zh-cn";
// Latin, Greek and Cyrillic letters the CJK face lacks (ą ł ş ı ά ...) come
// from this face, for the whole line, sized to the CJK face's x-height.
constexpr const char* kAlphabetFamily = "Noto Sans";
constexpr int kProbeHeight = 60;  // any size does for asking about glyphs

// One font file (and index inside it) with its FreeType face and HarfBuzz font.
struct Face {
  std::string file;
  int index = 0;
  int weight = FC_WEIGHT_BLACK;  // fontconfig scale
  FT_Face ft = nullptr;
  hb_font_t* hb = nullptr;
  int sizedTo = 0;      // lineHeight the face is currently sized for
  FT_Pos embolden = 0;  // 26.6 outline growth at that size
  int baseline = 0;     // rows from the cell top to the baseline
  bool matchXHeight = false;  // sized so its x-height is the primary face's
};

struct Glyph {
  Face* face;
  uint32_t id;
  int32_t advance;  // 26.6, embolden included
  int32_t xOffset;
  int32_t yOffset;
};

// Per-unit data of one paragraph (the text between two line breaks).
struct Paragraph {
  std::u16string_view text;
  std::vector<int32_t> advance;  // 26.6 per unit; a cluster's advance sits on its first unit
  std::vector<bool> clusterStart;
};

char32_t CodePointAt(std::u16string_view text, size_t i, size_t* units) {
  char16_t c = text[i];
  *units = 1;
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
      text[i + 1] <= 0xDFFF) {
    *units = 2;
    return 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
  }
  if (c >= 0xD800 && c <= 0xDFFF) return 0xFFFD;
  return c;
}

bool IsRtl(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
         (c >= 0x1E800 && c <= 0x1EFFF);
}

// Characters that take the direction and, where it has them, the face of the
// text around them.
bool IsNeutral(char32_t c) {
  if (c < 0x80) return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x2000 && c <= 0x206F) || c == 0x00A0 || c == 0x3000;
}

bool IsCjk(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) ||
         (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x20000 && c <= 0x3FFFF);
}

// Closing punctuation never starts a line, opening punctuation never ends one.
bool NoBreakBefore(char32_t c) {
  static constexpr char32_t kClosing[] = {
      u'、', u'。', u'，', u'．', u'！', u'？', u'：', u'；', u'）', u'」', u'』', u'】', u'〉',
      u'》', u'〕', u'｝', ',',   '.',   '!',   '?',   ';',   ':',   ')',   ']',   '}'};
  return std::find(std::begin(kClosing), std::end(kClosing), c) != std::end(kClosing);
}
bool NoBreakAfter(char32_t c) {
  static constexpr char32_t kOpening[] = {u'（', u'「', u'『', u'【', u'〈', u'《',
                                          u'〔', u'｛', '(',   '[',   '{'};
  return std::find(std::begin(kOpening), std::end(kOpening), c) != std::end(kOpening);
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == 0x3000; }

// Letters of the alphabets drawn in kAlphabetFamily when the CJK face lacks
// one of a line's letters: Latin, Greek, Cyrillic.
bool IsAlphabetLetter(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x00C0 && c <= 0x024F) ||
         (c >= 0x0370 && c <= 0x052F) || (c >= 0x1E00 && c <= 0x1FFF);
}

// x-height of a sized face in 26.6 pixels; 0 when the font does not say.
FT_Pos XHeight(FT_Face ft) {
  const FT_UInt x = FT_Get_Char_Index(ft, 'x');
  if (x == 0 || FT_Load_Glyph(ft, x, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return 0;
  FT_BBox box;
  FT_Outline_Get_CBox(&ft->glyph->outline, &box);
  return box.yMax;
}

class Engine {
 public:
  static Engine& Get() {
    static Engine* engine = new Engine();  // never destroyed: see the header
    return *engine;
  }

  std::mutex& mutex() { return mutex_; }

  // All below: mutex_ held.
  TextExtent Measure(std::u16string_view text, int lineHeight);
  int64_t CountRows(std::u16string_view text, int lineHeight, int width);
  void Draw(const PixelBuffer& target, const TextBox& box, std::u16string_view text,
            int lineHeight);
  void ReleaseFaces();
  bool CanDraw(std::u16string_view text);
  int64_t CountMissing(std::u16string_view text, int lineHeight);
  std::string primaryFile() const { return faces_.empty() ? std::string() : faces_[0]->file; }

 private:
  Engine();
  bool Ready(Face* face, int lineHeight);
  Face* FaceFor(char32_t c, int lineHeight);
  // The alphabet face when text holds a Latin, Greek or Cyrillic letter that
  // the primary face lacks and the alphabet face has; else null.
  Face* AlphabetFaceFor(std::u16string_view text, int lineHeight);
  Face* ChooseAlphabetFace(std::u16string_view text, int lineHeight);
  Face* FaceOfFile(const std::string& file, int index, int weight);
  void Shape(std::u16string_view text, size_t begin, size_t end, int lineHeight,
             std::vector<Glyph>* glyphs, Paragraph* paragraph);
  int32_t LineWidth(const std::vector<Glyph>& glyphs) const;
  void DrawGlyphs(const PixelBuffer& target, const TextBox& clip, const std::vector<Glyph>& glyphs,
                  int x, int top, int lineHeight);

  std::mutex mutex_;
  FT_Library library_ = nullptr;
  // faces_[0] is the primary face; the rest are fallbacks, added as needed.
  std::vector<std::unique_ptr<Face>> faces_;
  std::unordered_map<char32_t, Face*> fallback_;  // null: no installed font has it
  Face* alphabet_ = nullptr;  // kAlphabetFamily's face, once looked up
  bool alphabetLooked_ = false;
  // The last AlphabetFaceFor answer, for the text it was asked about,
  // compared by address and size, so forgotten at the start of every call.
  std::u16string_view alphabetText_;
  int alphabetHeight_ = 0;
  Face* alphabetChoice_ = nullptr;
};

FcPattern* BasePattern() {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kPrimaryFamily));
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kSecondFamily));
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(kLanguage));
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BLACK);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  return pattern;
}

// fontconfig's best match for pattern (consumed); false when none.
bool MatchFont(FcPattern* pattern, std::string* file, int* index, int* weight,
               char32_t mustHave = 0) {
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return false;
  bool ok = false;
  FcChar8* path = nullptr;
  if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
    ok = true;
    if (mustHave != 0) {
      FcCharSet* set = nullptr;
      ok = FcPatternGetCharSet(match, FC_CHARSET, 0, &set) == FcResultMatch &&
           FcCharSetHasChar(set, mustHave);
    }
    if (ok) {
      *file = reinterpret_cast<const char*>(path);
      *index = 0;
      *weight = FC_WEIGHT_REGULAR;
      FcPatternGetInteger(match, FC_INDEX, 0, index);
      FcPatternGetInteger(match, FC_WEIGHT, 0, weight);
    }
  }
  FcPatternDestroy(match);
  return ok;
}

Engine::Engine() {
  FT_Init_FreeType(&library_);
  std::string file;
  int index = 0;
  int weight = 0;
  if (library_ != nullptr && MatchFont(BasePattern(), &file, &index, &weight)) {
    auto face = std::make_unique<Face>();
    face->file = file;
    face->index = index;
    face->weight = weight;
    faces_.push_back(std::move(face));
  }
}

Face* Engine::FaceOfFile(const std::string& file, int index, int weight) {
  for (auto& face : faces_) {
    if (face->file == file && face->index == index) return face.get();
  }
  auto face = std::make_unique<Face>();
  face->file = file;
  face->index = index;
  face->weight = weight;
  faces_.push_back(std::move(face));
  return faces_.back().get();
}

// Opens and sizes the face on demand; false when its file cannot be read.
bool Engine::Ready(Face* face, int lineHeight) {
  if (face->ft == nullptr) {
    if (FT_New_Face(library_, face->file.c_str(), face->index, &face->ft) != 0) {
      face->ft = nullptr;
      return false;
    }
    face->hb = hb_ft_font_create_referenced(face->ft);
    face->sizedTo = 0;
  }
  if (face->sizedTo != lineHeight) {
    // Ascender plus descender equals the line height.
    FT_Size_RequestRec request = {FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, FT_Long(lineHeight) * 64, 0, 0};
    if (FT_Request_Size(face->ft, &request) != 0) return false;
    Face* primary = faces_[0].get();
    if (face->matchXHeight && face != primary && Ready(primary, lineHeight)) {
      // Letters from both faces in one line stand at one x-height.
      const FT_Pos want = XHeight(primary->ft);
      const FT_Pos have = XHeight(face->ft);
      if (want > 0 && have > 0) {
        const FT_Long em = FT_Long(FT_MulDiv(face->ft->size->metrics.y_ppem * 64, want, have));
        FT_Size_RequestRec nominal = {FT_SIZE_REQUEST_TYPE_NOMINAL, 0, std::max<FT_Long>(em, 64),
                                      0, 0};
        if (FT_Request_Size(face->ft, &nominal) != 0) return false;
      }
    }
    hb_ft_font_changed(face->hb);
    const FT_Size_Metrics& metrics = face->ft->size->metrics;
    FT_Pos em = FT_MulFix(face->ft->units_per_EM, metrics.y_scale);
    // Bold stands close to black; anything lighter needs more.
    if (face->weight >= FC_WEIGHT_BLACK) {
      face->embolden = 0;
    } else if (face->weight >= FC_WEIGHT_BOLD) {
      face->embolden = em / 40;
    } else {
      face->embolden = em / 24;
    }
    face->baseline = int((FT_MulFix(face->ft->ascender, metrics.y_scale) + 32) >> 6);
    face->sizedTo = lineHeight;
  }
  return true;
}

// The primary face when it has c, else fontconfig's fallback for c, else the
// primary face (which draws its missing-glyph shape).
Face* Engine::FaceFor(char32_t c, int lineHeight) {
  Face* primary = faces_[0].get();
  if (FT_Get_Char_Index(primary->ft, c) != 0) return primary;
  auto found = fallback_.find(c);
  if (found == fallback_.end()) {
    Face* face = nullptr;
    FcPattern* pattern = BasePattern();
    FcCharSet* set = FcCharSetCreate();
    FcCharSetAddChar(set, c);
    FcPatternAddCharSet(pattern, FC_CHARSET, set);
    FcCharSetDestroy(set);
    std::string file;
    int index = 0;
    int weight = 0;
    if (MatchFont(pattern, &file, &index, &weight, c)) face = FaceOfFile(file, index, weight);
    found = fallback_.emplace(c, face).first;
  }
  Face* face = found->second;
  if (face == nullptr || !Ready(face, lineHeight) || FT_Get_Char_Index(face->ft, c) == 0) {
    return primary;
  }
  return face;
}

Face* Engine::AlphabetFaceFor(std::u16string_view text, int lineHeight) {
  // A paragraph is shaped once whole and then row by row: decide once.
  if (text.data() == alphabetText_.data() && text.size() == alphabetText_.size() &&
      lineHeight == alphabetHeight_) {
    return alphabetChoice_;
  }
  alphabetText_ = text;
  alphabetHeight_ = lineHeight;
  alphabetChoice_ = ChooseAlphabetFace(text, lineHeight);
  return alphabetChoice_;
}

Face* Engine::ChooseAlphabetFace(std::u16string_view text, int lineHeight) {
  Face* primary = faces_[0].get();
  bool lacking = false;
  for (size_t i = 0; i < text.size() && !lacking;) {
    size_t units = 1;
    const char32_t c = CodePointAt(text, i, &units);
    lacking = IsAlphabetLetter(c) && FT_Get_Char_Index(primary->ft, c) == 0;
    i += units;
  }
  if (!lacking) return nullptr;
  if (!alphabetLooked_) {
    alphabetLooked_ = true;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kAlphabetFamily));
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BLACK);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    std::string file;
    int index = 0;
    int weight = 0;
    if (MatchFont(pattern, &file, &index, &weight, 0x0142)) {  // ł: a face for Polish
      alphabet_ = FaceOfFile(file, index, weight);
      if (alphabet_ == primary) {
        alphabet_ = nullptr;
      } else {
        alphabet_->matchXHeight = true;
        alphabet_->sizedTo = 0;
      }
    }
  }
  if (alphabet_ == nullptr || !Ready(alphabet_, lineHeight)) return nullptr;
  return alphabet_;
}

// Shapes units [begin, end) of text into glyphs in visual order. Runs split
// where the face or the direction changes; a line whose first strong
// character is right-to-left lays its runs out from the right.
void Engine::Shape(std::u16string_view text, size_t begin, size_t end, int lineHeight,
                   std::vector<Glyph>* glyphs, Paragraph* paragraph) {
  struct Run {
    Face* face;
    size_t begin;
    size_t end;
  };
  std::vector<Run> runs;
  int runDirection = 0;  // 0 unknown, 1 ltr, -1 rtl
  int lineDirection = 0;
  // Decided over the whole paragraph, so measuring and wrapping agree.
  Face* alphabet = AlphabetFaceFor(text, lineHeight);
  for (size_t i = begin; i < end;) {
    size_t units = 1;
    char32_t c = CodePointAt(text, i, &units);
    bool neutral = IsNeutral(c);
    int direction = neutral ? 0 : (IsRtl(c) ? -1 : 1);
    if (lineDirection == 0) lineDirection = direction;
    Face* face = nullptr;
    if (!runs.empty() && neutral && FT_Get_Char_Index(runs.back().face->ft, c) != 0) {
      face = runs.back().face;
    } else if (alphabet != nullptr && IsAlphabetLetter(c) &&
               FT_Get_Char_Index(alphabet->ft, c) != 0) {
      face = alphabet;
    } else {
      face = FaceFor(c, lineHeight);
    }
    bool split = runs.empty() || face != runs.back().face ||
                 (direction != 0 && runDirection != 0 && direction != runDirection);
    if (split) {
      runs.push_back({face, i, i + units});
      runDirection = direction;
    } else {
      runs.back().end = i + units;
      if (runDirection == 0) runDirection = direction;
    }
    i += units;
  }
  if (lineDirection < 0) std::reverse(runs.begin(), runs.end());

  hb_buffer_t* buffer = hb_buffer_create();
  for (const Run& run : runs) {
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()),
                        unsigned(run.begin), int(run.end - run.begin));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(run.face->hb, buffer, nullptr, 0);
    unsigned count = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    for (unsigned g = 0; g < count; ++g) {
      int32_t advance = pos[g].x_advance;
      if (advance > 0) advance += int32_t(run.face->embolden);
      if (glyphs != nullptr) {
        glyphs->push_back({run.face, info[g].codepoint, advance, pos[g].x_offset, pos[g].y_offset});
      }
      if (paragraph != nullptr) {
        size_t unit = info[g].cluster - begin;
        paragraph->advance[unit] += advance;
        paragraph->clusterStart[unit] = true;
      }
    }
  }
  hb_buffer_destroy(buffer);
}

int32_t Engine::LineWidth(const std::vector<Glyph>& glyphs) const {
  // 64 bits: a million wide glyphs sum past 2^31 in 26.6 units.
  int64_t width = 0;
  for (const Glyph& glyph : glyphs) width += glyph.advance;
  return int32_t(std::clamp<int64_t>((width + 63) >> 6, 0, std::numeric_limits<int32_t>::max()));
}

// Splits text at CR, LF and CR LF; a break at the very end opens no line.
std::vector<std::u16string_view> SplitLines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

int64_t Engine::CountMissing(std::u16string_view text, int lineHeight) {
  alphabetText_ = {};
  if (text.empty() || faces_.empty() || !Ready(faces_[0].get(), lineHeight)) return 0;
  int64_t missing = 0;
  for (std::u16string_view line : SplitLines(text)) {
    std::vector<Glyph> glyphs;
    Shape(line, 0, line.size(), lineHeight, &glyphs, nullptr);
    for (const Glyph& glyph : glyphs) missing += glyph.id == 0 ? 1 : 0;
  }
  return missing;
}

TextExtent Engine::Measure(std::u16string_view text, int lineHeight) {
  alphabetText_ = {};
  TextExtent extent;
  if (text.empty() || faces_.empty() || !Ready(faces_[0].get(), lineHeight)) return extent;
  std::vector<Glyph> glyphs;
  int64_t height = 0;
  for (std::u16string_view line : SplitLines(text)) {
    glyphs.clear();
    Shape(line, 0, line.size(), lineHeight, &glyphs, nullptr);
    extent.width = std::max(extent.width, LineWidth(glyphs));
    height += lineHeight;
  }
  extent.height = int(std::min<int64_t>(height, std::numeric_limits<int>::max()));
  return extent;
}

// Greedy wrapping of one paragraph into [begin, end) ranges no wider than
// width pixels (a single cluster wider than that still takes a line).
std::vector<std::pair<size_t, size_t>> WrapParagraph(const Paragraph& p, int32_t width) {
  std::vector<std::pair<size_t, size_t>> lines;
  const std::u16string_view text = p.text;
  const int64_t limit = int64_t(width) * 64;
  auto codePoint = [&](size_t i) {
    size_t units = 0;
    return CodePointAt(text, i, &units);
  };
  auto previousStart = [&](size_t k) {
    size_t j = k - 1;
    while (j > 0 && !p.clusterStart[j]) --j;
    return j;
  };
  // May a line end between units k-1 and k (both cluster starts)?
  auto canBreak = [&](size_t k) {
    char32_t after = codePoint(k);
    char32_t before = codePoint(previousStart(k));
    if (IsSpace(text[k]) || (before < 0x10000 && IsSpace(char16_t(before)))) return true;
    if (NoBreakBefore(after) || NoBreakAfter(before)) return false;
    return IsCjk(before) || IsCjk(after);
  };
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    if (!first) {
      while (pos < text.size() && IsSpace(text[pos])) ++pos;  // spaces at a wrap vanish
      if (pos == text.size()) break;
    }
    first = false;
    int64_t used = 0;
    size_t i = pos;
    size_t opportunity = 0;
    while (i < text.size()) {
      size_t j = i + 1;
      int64_t clusterWidth = p.advance[i];
      while (j < text.size() && !p.clusterStart[j]) clusterWidth += p.advance[j++];
      if (used + clusterWidth > limit && i > pos) break;
      used += clusterWidth;
      i = j;
      if (i < text.size() && canBreak(i)) opportunity = i;
    }
    if (i == text.size()) {
      lines.emplace_back(pos, i);
      break;
    }
    size_t end = i;
    if (!IsSpace(text[i]) && opportunity > pos) end = opportunity;
    size_t trimmed = end;
    while (trimmed > pos && IsSpace(text[trimmed - 1])) --trimmed;
    lines.emplace_back(pos, trimmed);
    pos = end;
  }
  return lines;
}

void Engine::DrawGlyphs(const PixelBuffer& target, const TextBox& clip,
                        const std::vector<Glyph>& glyphs, int x, int top, int lineHeight) {
  const int baseline = top + faces_[0]->baseline;
  int32_t pen = 0;
  for (const Glyph& glyph : glyphs) {
    Face* face = glyph.face;
    if (Ready(face, lineHeight) &&
        FT_Load_Glyph(face->ft, glyph.id, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO) == 0) {
      FT_GlyphSlot slot = face->ft->glyph;
      if (slot->format == FT_GLYPH_FORMAT_OUTLINE && face->embolden > 0) {
        FT_Outline_Embolden(&slot->outline, face->embolden);
      }
      if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) == 0 &&
          slot->bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        const FT_Bitmap& bitmap = slot->bitmap;
        const int originX = x + ((pen + glyph.xOffset + 32) >> 6) + slot->bitmap_left;
        const int originY = baseline - ((glyph.yOffset + 32) >> 6) - slot->bitmap_top;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
          const int y = originY + int(row);
          if (y < clip.top || y >= clip.bottom) continue;
          const unsigned char* bits = bitmap.buffer + ptrdiff_t(row) * bitmap.pitch;
          uint32_t* out = target.pixels + size_t(target.height - 1 - y) * size_t(target.width);
          for (unsigned col = 0; col < bitmap.width; ++col) {
            const int px = originX + int(col);
            if (px < clip.left || px >= clip.right) continue;
            if (bits[col >> 3] & (0x80 >> (col & 7))) out[px] = kTextColour;
          }
        }
      }
    }
    pen += glyph.advance;
  }
}

Paragraph NewParagraph(std::u16string_view line) {
  Paragraph paragraph{line, std::vector<int32_t>(line.size(), 0),
                      std::vector<bool>(line.size(), false)};
  if (!line.empty()) paragraph.clusterStart[0] = true;
  return paragraph;
}

// The rows Draw fills for text in a box `width` wide: every line takes its
// wrapped rows, an empty line one.
int64_t Engine::CountRows(std::u16string_view text, int lineHeight, int width) {
  alphabetText_ = {};
  if (text.empty() || faces_.empty() || !Ready(faces_[0].get(), lineHeight)) return 0;
  int64_t rows = 0;
  for (std::u16string_view line : SplitLines(text)) {
    Paragraph paragraph = NewParagraph(line);
    Shape(line, 0, line.size(), lineHeight, nullptr, &paragraph);
    rows += std::max<int64_t>(1, int64_t(WrapParagraph(paragraph, width).size()));
  }
  return rows;
}

void Engine::Draw(const PixelBuffer& target, const TextBox& box, std::u16string_view text,
                  int lineHeight) {
  alphabetText_ = {};
  if (text.empty() || faces_.empty() || !Ready(faces_[0].get(), lineHeight)) return;
  const TextBox clip = {std::max(box.left, 0), std::max(box.top, 0),
                        std::min(box.right, target.width), std::min(box.bottom, target.height)};
  if (clip.left >= clip.right || clip.top >= clip.bottom) return;
  const int boxWidth = box.right - box.left;
  int top = box.top;
  std::vector<Glyph> glyphs;
  for (std::u16string_view line : SplitLines(text)) {
    if (top >= clip.bottom) break;
    Paragraph paragraph = NewParagraph(line);
    Shape(line, 0, line.size(), lineHeight, nullptr, &paragraph);
    std::vector<std::pair<size_t, size_t>> ranges = WrapParagraph(paragraph, boxWidth);
    if (ranges.empty()) ranges.emplace_back(0, 0);
    for (auto [begin, end] : ranges) {
      if (top >= clip.bottom) break;
      glyphs.clear();
      Shape(line, begin, end, lineHeight, &glyphs, nullptr);
      const int width = LineWidth(glyphs);
      const int x = box.left + (boxWidth - width) / 2;
      // The opaque background: the line's cells become black first.
      for (int y = std::max(top, clip.top); y < std::min(top + lineHeight, clip.bottom); ++y) {
        uint32_t* row = target.pixels + size_t(target.height - 1 - y) * size_t(target.width);
        std::fill(row + std::clamp(x, clip.left, clip.right),
                  row + std::clamp(x + width, clip.left, clip.right), 0u);
      }
      DrawGlyphs(target, clip, glyphs, x, top, lineHeight);
      top += lineHeight;
    }
  }
}

bool Engine::CanDraw(std::u16string_view text) {
  if (faces_.empty() || !Ready(faces_[0].get(), kProbeHeight)) return false;
  for (size_t i = 0; i < text.size();) {
    size_t units = 1;
    char32_t c = CodePointAt(text, i, &units);
    i += units;
    if (c == U'\r' || c == U'\n') continue;
    Face* face = FaceFor(c, kProbeHeight);
    if (FT_Get_Char_Index(face->ft, c) == 0) return false;
  }
  return true;
}

void Engine::ReleaseFaces() {
  for (auto& face : faces_) {
    if (face->hb != nullptr) hb_font_destroy(face->hb);
    if (face->ft != nullptr) FT_Done_Face(face->ft);
    face->hb = nullptr;
    face->ft = nullptr;
    face->sizedTo = 0;
  }
}

}  // namespace

TextExtent MeasureText(std::u16string_view text, int lineHeight) {
  if (lineHeight <= 0) return {};
  Engine& engine = Engine::Get();
  std::lock_guard<std::mutex> lock(engine.mutex());
  return engine.Measure(text, lineHeight);
}

int64_t CountDrawnRows(std::u16string_view text, int lineHeight, int width) {
  if (lineHeight <= 0 || width <= 0) return 0;
  Engine& engine = Engine::Get();
  std::lock_guard<std::mutex> lock(engine.mutex());
  return engine.CountRows(text, lineHeight, width);
}

void DrawTextInBox(const PixelBuffer& target, const TextBox& box, std::u16string_view text,
                   int lineHeight) {
  if (lineHeight <= 0 || target.pixels == nullptr) return;
  Engine& engine = Engine::Get();
  std::lock_guard<std::mutex> lock(engine.mutex());
  engine.Draw(target, box, text, lineHeight);
}

void ReleaseCachedFaces() {
  Engine& engine = Engine::Get();
  std::lock_guard<std::mutex> lock(engine.mutex());
  engine.ReleaseFaces();
}

bool CanDrawAll(std::u16string_view text) {
  Engine& engine = Engine::Get();
  std::lock_guard<std::mutex> lock(engine.mutex());
  return engine.CanDraw(text);
}

int64_t CountMissingGlyphs(std::u16string_view text, int lineHeight) {
  if (lineHeight <= 0) return 0;
  Engine& engine = Engine::Get();
  std::lock_guard<std::mutex> lock(engine.mutex());
  return engine.CountMissing(text, lineHeight);
}

std::string PrimaryFontFile() {
  Engine& engine = Engine::Get();
  std::lock_guard<std::mutex> lock(engine.mutex());
  return engine.primaryFile();
}

}  // namespace zorvex
