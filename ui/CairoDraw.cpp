#include "ui/CairoDraw.h"

#include <dlfcn.h>

void CairoDraw::SetColor(float r, float g, float b, float a)
{
    if (cr)
        cairo_set_source_rgba(cr, r, g, b, a);
}

void CairoDraw::SetFontFace(const std::string& face, int style)
{
    if (cr)
        cairo_select_font_face(cr, face.c_str(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
}

void CairoDraw::SetFontSize(float size)
{
    if (cr)
        cairo_set_font_size(cr, size);
}

void CairoDraw::ClearScreen()
{
    if (!cr)
        return;
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_rectangle(cr, 0, 0, 320, 240);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
}

void CairoDraw::DrawCenteredText(int x, int y, const std::string& text)
{
    if (!cr)
        return;
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text.c_str(), &ext);
    cairo_move_to(cr, x - ext.width / 2.0, y);
    cairo_show_text(cr, text.c_str());
}

void ReleaseDrawingCaches()
{
    cairo_debug_reset_static_data();
    // fontconfig is loaded with Cairo; its own caches go with FcFini when it is there.
    using FcFiniFn = void (*)();
    if (auto fcFini = reinterpret_cast<FcFiniFn>(dlsym(RTLD_DEFAULT, "FcFini")))
        fcFini();
}

bool CairoDraw::OpenSurface(int width, int height)
{
    CloseSurface();
    const int stride = width * 4;
    surfData = new unsigned char[static_cast<size_t>(stride) * static_cast<size_t>(height)]();
    surface = cairo_image_surface_create_for_data(surfData, CAIRO_FORMAT_ARGB32, width, height, stride);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS)
        cr = cairo_create(surface);
    if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        CloseSurface();
        return false;
    }
    SetColor(1, 1, 1, 1);
    SetFontFace("monospace", 0);
    SetFontSize(16);
    return true;
}

void CairoDraw::CloseSurface()
{
    if (cr)
        cairo_destroy(cr);
    cr = nullptr;
    if (surface)
        cairo_surface_destroy(surface);
    surface = nullptr;
    delete[] surfData;
    surfData = nullptr;
}
