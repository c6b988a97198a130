// The drawing of the modulator view: the list with a value marker or label on each
// parameter row, a live preview beside each modulator's header (an LFO's period with its
// phase, the history of a random LFO or a combiner, an envelope's shape with its position),
// the side tabs and the 16 output bars in the title bar.
//
// The previews read the modulators' live values; the history buffers of random LFOs and
// combiners are written here, one value per drawn frame while their header shows.
#include <algorithm>
#include <cmath>

#include "core/Utils.h"
#include "modulation/MODS.h"
#include "ui/GUI.h"
#include "ui/ListWindow.h"

namespace {

constexpr int kPlotX = 222;
// One sample per pixel column. The history arrays are indexed with the same width, so they must
// hold at least 78 values.
constexpr int kPlotW = 78;
const double kDash[2] = {3, 3};

// The evaluated values a preview reads, taken under the modulator's lock.
struct ModValues {
    // Parameters a modulator does not have stay 0.
    float f[4] = {0, 0, 0, 0};
    int i0 = 0;
};

// Copies what the preview needs and lets go of the lock, so the slow cairo work does not hold up
// whoever changes the parameters. The size tests allow modulators with fewer than four float
// parameters.
ModValues ReadValues(Mod* m)
{
    ModValues v;
    std::lock_guard<std::recursive_mutex> lock(m->paramsMtx);
    for (size_t k = 0; k < 4 && k < m->local_fParams.size(); ++k)
        v.f[k] = m->local_fParams[k];
    if (!m->local_iParams.empty())
        v.i0 = m->local_iParams[0];
    return v;
}

} // namespace

// The position is the top left corner of a 3 by 3 square, so callers subtract a pixel or two to
// centre it on a point.
void GUI::DrawPlotMarker(int x, double y)
{
    SetColor(1, 1, 1, 1);
    FillRect(x, static_cast<int>(y), 3, 3);
}

void GUI::DrawPreviewGauge(int t, int h, float v, bool outline)
{
    if (outline) {
        SetColor(0.3f, 0.3f, 0.3f, 1);
        // The negative height makes the frame grow upwards from the bottom edge of the plot.
        DrawRect(kPlotX - 7, t + h, 3, -h);
    }
    SetColor(0, 0.5f, 1, 1);
    // Also drawn upwards. With h 50 and v 0.5 the height is 1 - 25 = -24, from t + 49 up to t +
    // 25; v 0 leaves a one pixel line at the bottom.
    FillRect(kPlotX - 7, t + h - 1, 3, static_cast<int>(1 - h * v));
}

// Plots the buffer in index order, without scrolling: the newest value lies wherever the write
// position is. A value of 1 maps to t and 0 to t + h.
void GUI::DrawHistoryCurve(const float* hist, int t, int h)
{
    cairo_new_path(cr);
    for (int i = 0; i < kPlotW; ++i) {
        const double y = t + h - h * hist[i];
        if (i == 0)
            cairo_move_to(cr, kPlotX, y);
        else
            cairo_line_to(cr, kPlotX + i, y);
    }
    SetColor(0.5f, 0.5f, 0.5f, 1);
    cairo_stroke(cr);
}

void GUI::DrawLFOPreview(LFO* lfo, int y)
{
    const int t = y + 8, h = 50;
    const ModValues v = ReadValues(lfo);
    if (v.i0 >= 5)
        return;  // waveform None: an empty box
    float marker = 0;
    // Waveforms up to 3 can be computed for any phase, so a whole period is plotted. Waveform 4
    // goes to the other branch, which shows recorded values instead.
    if (v.i0 <= 3) {
        // Maps the parameter's 0 to 1 onto two periods either way: 0.5 gives no shift and 0.75
        // gives pi, which the label below shows as 180 degrees.
        const double shift = (v.f[1] - 0.5) * 4 * M_PI;
        cairo_new_path(cr);
        for (int i = 0; i < kPlotW; ++i) {
            const double val = lfo->CalcValue(2 * M_PI * i / kPlotW + shift);
            const double py = t + h - h * val;
            if (i == 0)
                cairo_move_to(cr, kPlotX, py);
            else
                cairo_line_to(cr, kPlotX + i, py);
        }
        SetColor(0.5f, 0.5f, 0.5f, 1);
        cairo_stroke(cr);
        const double phase = lfo->GetPhase();
        marker = static_cast<float>(lfo->CalcValue(phase));
        // Solves the curve's formula for the column, so the marker lies on the curve: a phase pi
        // beyond the shift gives 78 / 2 = 39.
        const int x = static_cast<int>(kPlotW * std::fmod(phase - shift, 2 * M_PI) / (2 * M_PI));
        DrawPlotMarker(kPlotX + x - 1, t + h * (1 - marker) - 1);
    } else {
        DrawHistoryCurve(lfo->nHist, t, h);
        marker = lfo->GetValue();
        const int p = lfo->nHistPtr;
        DrawPlotMarker(kPlotX + p - 1, t + h * (1 - marker) - 1);
        // Stored after the curve is drawn, so this frame still shows the previous pass at this
        // column. The position then advances and wraps from 77 to 0, which keeps the index inside
        // the buffer.
        lfo->nHist[p] = marker;
        lfo->nHistPtr = p >= kPlotW - 1 ? 0 : p + 1;
    }
    DrawPreviewGauge(t, h, marker, true);
    SetFontSize(10);
    SetColor(1, 1, 1, 1);
    DrawText(kPlotX - 5, t + h + 15, Format("F:%3d", static_cast<int>(v.f[0] * 100)));
    if (v.i0 <= 3) {
        DrawText(kPlotX + 37, t + h + 15, Format("P:%4d", static_cast<int>((v.f[1] - 0.5f) * 720)));
        // A small letter raised three pixels serves as the degree sign.
        DrawText(kPlotX + 73, t + h + 12, "o");
    } else {
        DrawText(kPlotX + 37, t + h + 15, Format("S:%4d", static_cast<int>(v.f[2] * 100)));
    }
    SetFontSize(12);
}

void GUI::DrawENVPreview(ENV* env, int y)
{
    const int t = y + 10, h = 48;
    const ModValues v = ReadValues(env);
    const bool ar = v.i0 == 1;
    // Mode 1 has a flat part between rise and fall: 27 + 23 + 27 = 77 columns at most. Other modes
    // have no flat part and use 39 + 39 = 78, so both shapes fit the plot.
    const int F = ar ? static_cast<int>(kPlotW * 0.3) : 0;
    const int S = ar ? static_cast<int>(kPlotW * 0.35) : static_cast<int>(kPlotW * 0.5);
    const float r = v.f[0], f = v.f[1];
    auto Y = [&](double val) { return t + h - h * val; };

    cairo_new_path(cr);
    cairo_move_to(cr, kPlotX, Y(env->CalcValue(0, 1)));
    int x = kPlotX + 1;
    // The rise takes its share of the section: r 0.5 of 39 gives 19 columns. With n at 2 or less
    // the loop does not run, so a zero n is never divided by.
    int n = static_cast<int>(S * r);
    for (int i = 1; i < n - 1; ++i, ++x)
        cairo_line_to(cr, x, Y(env->CalcValue(static_cast<float>(i) / n, 1)));
    std::vector<int> dashed;
    if (ar) {
        // Both ends of the flat part are noted now, because the loop below moves x.
        dashed = {x + 1, x + F - 1};
        for (int j = 0; j < F - 1; ++j, ++x)
            cairo_line_to(cr, x, Y(env->CalcValue(F / 10.0f, 3)));
    } else {
        dashed = {x};
        // Without a flat part the curve goes straight to the peak, and a single dashed line marks
        // it.
        cairo_line_to(cr, x, t);
        ++x;
    }
    n = static_cast<int>(S * f);
    for (int j = 0; j < n - 1; ++j, ++x)
        cairo_line_to(cr, x, Y(env->CalcValue(static_cast<float>(j) / n, 2)));
    // Closes the shape on the base line, whatever value the last step of the fall had.
    cairo_line_to(cr, x, t + h);
    SetColor(0.5f, 0.5f, 0.5f, 1);
    cairo_stroke(cr);

    SetColor(1, 1, 1, 1);
    cairo_set_dash(cr, kDash, 2, 0);
    for (int dx : dashed) {
        cairo_move_to(cr, dx, t);
        cairo_line_to(cr, dx, t + h);
        cairo_stroke(cr);
    }
    // The dash pattern stays in the cairo context, so without this reset all later lines would be
    // dashed too.
    cairo_set_dash(cr, nullptr, 0, 0);

    int state = 0;
    float accum = 0;
    {
        // State and position are copied together, so the marker is not placed with the position of
        // one stage and the state of another.
        std::lock_guard<std::recursive_mutex> lock(env->paramsMtx);  // the main loop advances them
        state = env->state;
        accum = env->accum;
    }
    float marker = 0;
    if (state != 0) {
        // The marker's column repeats the section widths used for the curve. In mode 1 with r, f
        // and accum all 0.5, a rise gives 6.75, so column 6, and the fall gives 6 + 23 + 13.5, so
        // column 42. F is 0 in the other modes, which puts the fall right after the peak.
        int mx = 0;
        if (state == 1)
            mx = static_cast<int>(accum * r * S);
        else if (state == 3)
            mx = static_cast<int>(F + r * S);
        else
            mx = static_cast<int>(static_cast<int>(accum * f * S) + F + r * S);
        marker = env->CalcValue(accum, state);
        SetColor(1, 1, 1, 1);
        // During the flat part a bar along the top covers the whole section instead of a point;
        // subtracting F leads back to its start.
        if (state == 3)
            FillRect(kPlotX + mx - F, t, F, 2);
        else
            DrawPlotMarker(kPlotX + mx - 2, t + h * (1 - marker) - 1);
    }
    // An idle envelope has marker 0 and no frame, so its gauge shrinks to the bottom line.
    DrawPreviewGauge(t, h, marker, state != 0);
    SetFontSize(10);
    SetColor(1, 1, 1, 1);
    DrawText(kPlotX - 5, t + h + 15, Format("R:%3d", static_cast<int>(r * 100)));
    DrawText(kPlotX + 37, t + h + 15, Format("F:%3d", static_cast<int>(f * 100)));
    SetFontSize(12);
}

void GUI::DrawMATHPreview(MATH* math, int y)
{
    const int t = y + 10, h = 48;
    const ModValues v = ReadValues(math);
    // Drawn before the new sample is written, as for the random LFO; the marker then shows the
    // current value at the write position.
    DrawHistoryCurve(math->mHist, t, h);
    const float value = math->GetValue();
    const int p = math->mHistPtr;
    math->mHist[p] = value;
    math->mHistPtr = p >= kPlotW - 1 ? 0 : p + 1;
    DrawPlotMarker(kPlotX + p - 2, t + h * (1 - value) - 1);
    DrawPreviewGauge(t, h, value, true);
    SetColor(1, 1, 1, 1);
    // The offset is shown as -1.0 to 1.0, with a parameter of 0.5 reading 0.0.
    DrawText(kPlotX - 5, t + h + 15, Format("O:%3.1f", (v.f[2] - 0.5f) * 2));
    DrawText(kPlotX + 37, t + h + 15, Format("S:%3d", static_cast<int>(v.f[3] * 100)));
}

void GUI::DrawModPreview(const MListItem& header, int y)
{
    SetColor(0.5f, 0.5f, 0.5f, 1);
    DrawRRect(212, y + 6, 91, 70, 5);
    DrawLine(212, y + 61, 91, 0);
    // The casts are tried in turn and the first match draws. An object of no known kind leaves the
    // empty frame.
    if (LFO* l = AsLFO(header.obj))
        DrawLFOPreview(l, y);
    else if (ENV* e = AsENV(header.obj))
        DrawENVPreview(e, y);
    else if (MATH* m = AsMATH(header.obj))
        DrawMATHPreview(m, y);
}

void GUI::DrawModviewList()
{
    const std::string page = EVENTS ? EVENTS->CurrentPage() : std::string();
    // Saved here and restored at the end, so the clip does not cut off what is drawn after the
    // list.
    cairo_save(cr);
    SetLineThickness(1);
    cairo_rectangle(cr, 0, 32, 320, 150);
    cairo_clip(cr);
    cairo_new_path(cr);
    SetFontSize(12);
    SetColor(1, 1, 1, 1);
    const int rows = static_cast<int>(mlt.size());

    // The header above the window still shows the lower part of its preview.
    if (modview_offset > 0 && modview_offset < rows && mlt[static_cast<size_t>(modview_offset)].type != isHeader) {
        // Counts the rows back to the nearest header, stopping at row 0. With the offset at 3 and
        // the header at 0, k is 3 and the preview starts from 44 - 45 = -1; the clip hides what
        // lies above the window.
        int k = 0;
        while (modview_offset - k > 0 && mlt[static_cast<size_t>(modview_offset - k)].type != isHeader)
            ++k;
        DrawModPreview(mlt[static_cast<size_t>(modview_offset - k)], 44 - 15 * k);
    }

    ListWindow list;
    list.offset = modview_offset;
    list.selection = modview_selection;
    list.count = rows;
    list.bandX = 25;
    list.bandW = 184;
    list.Draw(*this, [&](int i, int y, bool selected) {
        const MListItem& row = mlt[static_cast<size_t>(i)];
        SetFontSize(12);
        // Runs while drawing, for the selected row alone. The page name was copied before the
        // loop, so the "MULT" test below still uses the name from the start of this frame.
        if (selected && page != "MODVIEW/RANDOM")
            ApplyModRowKindPage();
        if (row.type == isHeader) {
            std::string text = row.text;
            if (row.isOverride) {
                SetColor(0.6f, 0, 0.6f, 1);
                text += " (OVERRIDE)";
            } else {
                SetColor(0.3f, 0.3f, 0.3f, 1);
            }
            FillRect(25, y - 12, 280, 15);
            SetColor(1, 1, 1, 1);
            DrawText(25, y, text);
            DrawModPreview(row, y);
            return;
        }
        // A row without a parameter set has nothing to lock or show.
        if (!row.params)
            return;
        std::string name, label, source;
        float value = 0, max = 0;
        int curve = 0;
        {
            // Everything the row shows is copied under the lock and drawn after it is released.
            // The mutex is recursive, so GetIParamLabel can lock it again.
            std::lock_guard<std::recursive_mutex> lock(row.params->paramsMtx);
            const size_t k = static_cast<size_t>(row.index);
            if (row.type == isIParam) {
                if (k < row.params->iParamsNames.size())
                    name = row.params->iParamsNames[k];
                label = row.params->GetIParamLabel(row.index);
            } else if (k < row.params->fParamsNames.size()) {
                name = row.params->fParamsNames[k];
                value = k < row.params->local_fParams.size() ? row.params->local_fParams[k] : 0;
                max = row.params->fParams_max[k];
                curve = row.params->fParams_curve[k];
                source = row.params->fParamsModNames[k];
            }
        }
        if (row.type == isFParam) {
            // A parameter named "None" is shown grey and gets no slider.
            if (name == "None")
                SetColor(0.5f, 0.5f, 0.5f, 1);
            else
                SetColor(1, 1, 1, 1);
            // Cut to 15 characters to leave room for the track at 145.
            DrawText(25, y, name.substr(0, 15));
            if (name != "None") {
                if (selected)
                    SetColor(0, 0, 0, 1);
                else
                    SetColor(0.3f, 0.3f, 0.3f, 1);
                FillRect(145, y - 5, 60, 2);
                SetColor(0, 0.5f, 1, 1);
                // The 3 pixel marker is centred on the track's value: 0 draws at 144, 0.5 at 174
                // and 1 at 204.
                FillRect(static_cast<int>(144 + value * 60), y - 10, 3, 11);
            }
        } else if (row.type == isIParam) {
            if (name == "None")
                SetColor(0.5f, 0.5f, 0.5f, 1);
            else
                SetColor(1, 1, 1, 1);
            DrawText(25, y, name);
            if (name != "None") {
                SetColor(0.7f, 0, 0.7f, 0.3f);
                FillRect(149, y - 12, 60, 15);
                SetColor(1, 1, 1, 1);
                DrawText(154, y, label);
            }
        } else if (row.type == isFParamMap) {
            // Frames the multiplier when the page edits it, to show what the encoder changes.
            if (page.find("MULT") != std::string::npos && selected) {
                SetColor(0, 1, 1, 1);
                DrawRect(77, y - 12, 52, 15);
            }
            SetColor(1, 1, 1, 1);
            DrawText(25, y, name + Format("  * %4.2f", max));
            SetColor(0.7f, 0, 0.7f, 0.3f);
            FillRect(149, y - 12, 60, 15);
            SetColor(1, 1, 1, 1);
            DrawText(154, y, source);
            DrawMappingCurves(135, y + 1, curve);
        }
    });
    cairo_restore(cr);
}

void GUI::DrawLEMHeader()
{
    if (!MODS)
        return;
    SetLineThickness(1);
    const char* kinds[3] = {"LFO", "ENV", "MATH"};
    const int counts[3] = {8, 4, 4};
    // The bars stand 2 pixels apart, so the groups cover 220 to 234, 238 to 244 and 248 to 254
    // without touching.
    const int starts[3] = {220, 238, 248};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < counts[k]; ++i) {
            // The names count from 1 and must match those MODS uses, for example "LFO 1".
            Mod* m = MODS->GetMOD(Format("%s %d", kinds[k], i + 1));
            float v = 0;
            if (LFO* l = AsLFO(m))
                v = l->GetValue();
            else if (ENV* e = AsENV(m))
                v = e->GetValue();
            else if (MATH* x = AsMATH(m))
                v = x->GetValue();
            const int x = starts[k] + 2 * i;
            // The full height is blackened first, so a falling value leaves no rest of the longer
            // bar. The white part is 15 * v cut to whole pixels: 0.5 gives 7.
            SetColor(0, 0, 0, 1);
            DrawLine(x, 20, 0, -15);
            SetColor(1, 1, 1, 1);
            DrawLine(x, 20, 0, -static_cast<int>(15 * v));
        }
}

void GUI::DrawModviewExtraButtons()
{
    const char* tabs[3] = {"L", "E", "M"};
    for (int i = 0; i < 3; ++i) {
        SetColor(1, 0.5f, 0, 0.5f);
        // Tabs are 48 high at a pitch of 53, which leaves 5 pixels between them.
        FillRect(0, 30 + 53 * i, 20, 48);
        SetColor(1, 1, 1, 1);
        SetFontSize(15);
        DrawCenteredText(9, 59 + 53 * i, tabs[i]);
    }
}
