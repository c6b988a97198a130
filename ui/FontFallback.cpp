/*
 * Draws and measures UTF-8 text whose characters may need several fonts. Show and Extents cut the
 * text with the same splitter, so what is measured is what is drawn, and the splitter asks
 * FamilyFor about each character. FamilyFor answers from a process-wide cache under one lock and
 * goes to fontconfig only on a miss. Plain ASCII, or a face without a family name, goes to Cairo
 * in one call. After a split text the context's own family is selected again.
 */
#include "ui/FontFallback.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Log.h"

namespace {

struct FallbackCache {
    std::mutex mtx;
    // Each set is a reference this map owns until Release; null records that fontconfig gave no
    // characters, so the look-up is not repeated.
    std::map<std::string, FcCharSet*> covered;                  // family -> its font's characters
    std::map<std::pair<std::string, char32_t>, std::string> by;  // (family, character) -> family
    bool warned = false;
};

FallbackCache& FallbackCacheOf()
{
    static FallbackCache cache;
    return cache;
}

// The pattern fontconfig matches for a family, as Cairo's toy faces ask for it.
FcPattern* FallbackPattern(const std::string& family)
{
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(p, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddInteger(p, FC_WEIGHT, FC_WEIGHT_MEDIUM);
    return p;
}

// The characters of the font a family resolves to (caller holds the cache's lock).
FcCharSet* FallbackCovered(FallbackCache& c, const std::string& family)
{
    auto it = c.covered.find(family);
    if (it != c.covered.end())
        return it->second;
    FcCharSet* set = nullptr;
    FcPattern* p = FallbackPattern(family);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result = FcResultNoMatch;
    if (FcPattern* m = FcFontMatch(nullptr, p, &result)) {
        FcCharSet* found = nullptr;
        // The found set belongs to m; the copy takes its own reference and so outlives the
        // pattern.
        if (FcPatternGetCharSet(m, FC_CHARSET, 0, &found) == FcResultMatch)
            set = FcCharSetCopy(found);
        FcPatternDestroy(m);
    }
    FcPatternDestroy(p);
    c.covered.emplace(family, set);
    return set;
}

// The first installed family, in fontconfig's order of preference for `family`, whose font
// has the character; empty when none has it.
std::string FindFallback(const std::string& family, char32_t cp)
{
    std::string chosen;
    FcPattern* p = FallbackPattern(family);
    FcCharSet* want = FcCharSetCreate();
    FcCharSetAddChar(want, cp);
    FcPatternAddCharSet(p, FC_CHARSET, want);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result = FcResultNoMatch;
    // Trimming (FcTrue) drops only fonts that add no character to those before them, so the first
    // font with cp stays listed.
    if (FcFontSet* fonts = FcFontSort(nullptr, p, FcTrue, nullptr, &result)) {
        for (int i = 0; i < fonts->nfont && chosen.empty(); ++i) {
            FcCharSet* has = nullptr;
            FcChar8* name = nullptr;
            if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &has) == FcResultMatch &&
                FcCharSetHasChar(has, cp) &&
                FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch)
                chosen = reinterpret_cast<const char*>(name);
        }
        FcFontSetDestroy(fonts);
    }
    FcCharSetDestroy(want);
    FcPatternDestroy(p);
    return chosen;
}

// The next character of a UTF-8 text from `at` (moved past it); a stray byte stands for
// itself, as Cairo draws it.
char32_t FallbackNextChar(const std::string& s, size_t& at)
{
    const unsigned char b = static_cast<unsigned char>(s[at++]);
    // The lead byte tells how many bytes follow: for E3 81 82 it is 2, and cp goes 0x3, 0xC1,
    // 0x3042.
    int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t cp = more == 3 ? b & 0x07 : more == 2 ? b & 0x0F : more == 1 ? b & 0x1F : b;
    // A broken sequence ends before the first byte that is not a continuation byte; that byte is
    // left for the next call.
    for (; more > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80; --more)
        cp = (cp << 6) | (static_cast<unsigned char>(s[at++]) & 0x3F);
    return cp;
}

bool FallbackPlainAscii(const std::string& s)
{
    // The cast matters where char is signed: byte 0xC3 would be negative and pass as ASCII.
    for (char ch : s)
        if (static_cast<unsigned char>(ch) >= 0x80)
            return false;
    return true;
}

struct FallbackRun {
    std::string text, family;
};

std::string FallbackFaceFamily(cairo_t* cr)
{
    cairo_font_face_t* face = cairo_get_font_face(cr);
    if (cairo_font_face_get_type(face) != CAIRO_FONT_TYPE_TOY)
        return std::string();
    return cairo_toy_font_face_get_family(face);
}

// The text cut where the family drawing its characters changes; one run in the context's
// own face for plain ASCII or a face that is not a toy face.
std::vector<FallbackRun> FallbackRuns(cairo_t* cr, const std::string& text, std::string& own)
{
    own = FallbackFaceFamily(cr);
    // Empty text ends here too, so the result holds at least one run and the callers may use
    // front().
    if (own.empty() || FallbackPlainAscii(text))
        return {{text, own}};
    std::vector<FallbackRun> runs;
    for (size_t at = 0; at < text.size();) {
        const size_t from = at;
        const std::string family = FontFallback::FamilyFor(own, FallbackNextChar(text, at));
        // Neighbours of one family share a run: a Latin letter, two Japanese ones and a Latin
        // letter give three runs when one other family draws the Japanese.
        if (runs.empty() || runs.back().family != family)
            runs.push_back({std::string(), family});
        runs.back().text.append(text, from, at - from);
    }
    return runs;
}

void FallbackSelect(cairo_t* cr, const std::string& family)
{
    // Replaces the face but keeps the font size, so the runs match in size.
    cairo_select_font_face(cr, family.c_str(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
}

}  // namespace

std::string FontFallback::FamilyFor(const std::string& family, char32_t cp)
{
    if (cp < 0x80)
        return family;
    FallbackCache& c = FallbackCacheOf();
    // Held through the fontconfig calls as well; FallbackCovered needs it held and must not take
    // it again, as the mutex is not recursive.
    std::lock_guard<std::mutex> lock(c.mtx);
    const auto key = std::make_pair(family, cp);
    if (auto it = c.by.find(key); it != c.by.end())
        return it->second;
    FcCharSet* own = FallbackCovered(c, family);
    std::string chosen = family;
    if (!own || !FcCharSetHasChar(own, cp)) {
        const std::string other = FindFallback(family, cp);
        if (!other.empty()) {
            chosen = other;
        } else if (!c.warned) {
            c.warned = true;
            LogWarning("no installed font has the character U+%04X; the menu shows it as a box "
                       "(a font with it, such as Debian's fonts-vlgothic for Japanese, fixes that)",
                       static_cast<unsigned>(cp));
        }
    }
    // A failed search is stored too, as the family itself, so it is not run again for each frame.
    c.by.emplace(key, chosen);
    return chosen;
}

void FontFallback::Show(cairo_t* cr, const std::string& text)
{
    std::string own;
    const std::vector<FallbackRun> runs = FallbackRuns(cr, text, own);
    // The family is compared as well, because a wholly Japanese text is also one run but needs
    // another face.
    if (runs.size() == 1 && runs.front().family == own) {
        cairo_show_text(cr, text.c_str());
        return;
    }
    for (const FallbackRun& r : runs) {
        FallbackSelect(cr, r.family);
        cairo_show_text(cr, r.text.c_str());  // moves the current point past the run
    }
    FallbackSelect(cr, own);
}

void FontFallback::Extents(cairo_t* cr, const std::string& text, cairo_text_extents_t* ext)
{
    std::string own;
    const std::vector<FallbackRun> runs = FallbackRuns(cr, text, own);
    if (runs.size() == 1 && runs.front().family == own) {
        cairo_text_extents(cr, text.c_str(), ext);
        return;
    }
    // The runs side by side: ink from the first run's left edge to the last one's right edge.
    double pen = 0, left = 0, right = 0, top = 0, bottom = 0;
    bool any = false;
    for (const FallbackRun& r : runs) {
        FallbackSelect(cr, r.family);
        cairo_text_extents_t e;
        cairo_text_extents(cr, r.text.c_str(), &e);
        // A run without ink, such as spaces, must not stretch the box; its advance still moves the
        // pen.
        if (e.width > 0 || e.height > 0) {
            // Bearings count from the run's own start, hence the pen. Runs with bearing 1, width
            // 8, advance 10 and bearing 1, width 14, advance 16 span 1..9 and 11..25: bearing 1,
            // width 24, advance 26.
            const double l = pen + e.x_bearing, rt = l + e.width;
            const double t = e.y_bearing, b = t + e.height;
            left = any ? std::min(left, l) : l;
            right = any ? std::max(right, rt) : rt;
            top = any ? std::min(top, t) : t;
            bottom = any ? std::max(bottom, b) : b;
            any = true;
        }
        pen += e.x_advance;
    }
    FallbackSelect(cr, own);
    ext->x_bearing = left;
    ext->y_bearing = top;
    ext->width = right - left;
    ext->height = bottom - top;
    ext->x_advance = pen;
    ext->y_advance = 0;
}

void FontFallback::Release()
{
    FallbackCache& c = FallbackCacheOf();
    std::lock_guard<std::mutex> lock(c.mtx);
    for (auto& f : c.covered)
        if (f.second)
            FcCharSetDestroy(f.second);
    // Clearing both maps leaves no pointer to a destroyed set; a later look-up fills them again.
    c.covered.clear();
    c.by.clear();
}
