// Draws the transport strips' button images: 24 x 24 RGBA PNGs, each in a
// colour of its own (the record disc red), into the folder given.
//   make-transport-icons <folder>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// Paints one icon through the callback on a fresh, fully transparent 24 x 24 surface and writes it
// as a PNG. The surface is released whether or not the write worked. One that cairo could not
// create is an inert error object, so that failure also ends as a failed write.
bool draw(std::string const& path, std::function<void(cairo_t*)> const& paint) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 24, 24);
    cairo_t* cr = cairo_create(surface);
    paint(cr);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!ok) std::fprintf(stderr, "make-transport-icons: cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-transport-icons <folder>\n");
        return 2;
    }
    // The folder must already exist, as writing a PNG does not create it.
    const std::string dir = argv[1];
    bool ok = true;
    // &= does not short-circuit, so a failed icon still lets the later ones be drawn, and one
    // failure is enough for exit status 1.
    ok &= draw(dir + "/media-playback-start22.png", [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 0.1, 0.65, 0.2);
        cairo_move_to(cr, 7, 4);
        cairo_line_to(cr, 20, 12);
        cairo_line_to(cr, 7, 20);
        cairo_close_path(cr);
        cairo_fill(cr);
    });
    ok &= draw(dir + "/media-playback-stop22.png", [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 0.15, 0.3, 0.8);
        cairo_rectangle(cr, 5, 5, 14, 14);
        cairo_fill(cr);
    });
    ok &= draw(dir + "/media-eject22.png", [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 0.9, 0.6, 0.05);
        cairo_move_to(cr, 12, 4);
        cairo_line_to(cr, 20, 13);
        cairo_line_to(cr, 4, 13);
        cairo_close_path(cr);
        cairo_fill(cr);
        // cairo_fill cleared the triangle's path but kept the colour, so the bar starts afresh in
        // the same orange.
        cairo_rectangle(cr, 4, 16, 16, 4);
        cairo_fill(cr);
    });
    ok &= draw(dir + "/media-skip-backward22.png", [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 0.55, 0.2, 0.7);
        cairo_rectangle(cr, 4, 5, 3, 14);
        cairo_fill(cr);
        // The tip at x = 8 leaves one pixel beside the bar, which ends at 4 + 3 = 7.
        cairo_move_to(cr, 19, 5);
        cairo_line_to(cr, 8, 12);
        cairo_line_to(cr, 19, 19);
        cairo_close_path(cr);
        cairo_fill(cr);
    });
    ok &= draw(dir + "/media-record22.png", [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 0.9, 0.05, 0.05);
        // Radius 8 around 12 spans 4 to 20.
        cairo_arc(cr, 12, 12, 8, 0, 2 * M_PI);
        cairo_fill(cr);
    });
    return ok ? 0 : 1;
}
