// The cairo library, loaded when a script first reaches cairo (importing
// the "cairo" namespace, or a cairo object handed over by a native library)
// rather than at start-up: cairo brings a dozen libraries of its own (X11,
// xcb, fontconfig, freetype, png, pixman) whose loading most scripts would
// pay for without drawing. The list names every cairo function the runtime
// calls; a call to one missing from it fails the link. See
// tazu_platform_delayload.h for the stubs.
#include "tazu_modules.h"
#include "tazu_platform_delayload.h"

// clang-format off
#define TAZU_CAIRO_FUNCTIONS(X, L) \
    X(L, cairo_arc) \
    X(L, cairo_arc_negative) \
    X(L, cairo_clip) \
    X(L, cairo_clip_preserve) \
    X(L, cairo_close_path) \
    X(L, cairo_create) \
    X(L, cairo_curve_to) \
    X(L, cairo_destroy) \
    X(L, cairo_fill) \
    X(L, cairo_fill_preserve) \
    X(L, cairo_get_dash) \
    X(L, cairo_get_dash_count) \
    X(L, cairo_get_line_width) \
    X(L, cairo_get_target) \
    X(L, cairo_identity_matrix) \
    X(L, cairo_image_surface_create) \
    X(L, cairo_image_surface_get_height) \
    X(L, cairo_image_surface_get_width) \
    X(L, cairo_line_to) \
    X(L, cairo_move_to) \
    X(L, cairo_new_path) \
    X(L, cairo_new_sub_path) \
    X(L, cairo_paint) \
    X(L, cairo_paint_with_alpha) \
    X(L, cairo_pattern_add_color_stop_rgb) \
    X(L, cairo_pattern_add_color_stop_rgba) \
    X(L, cairo_pattern_create_linear) \
    X(L, cairo_pattern_create_radial) \
    X(L, cairo_pattern_create_rgb) \
    X(L, cairo_pattern_create_rgba) \
    X(L, cairo_pattern_destroy) \
    X(L, cairo_pattern_reference) \
    X(L, cairo_pattern_status) \
    X(L, cairo_rectangle) \
    X(L, cairo_reference) \
    X(L, cairo_rel_line_to) \
    X(L, cairo_rel_move_to) \
    X(L, cairo_reset_clip) \
    X(L, cairo_restore) \
    X(L, cairo_rotate) \
    X(L, cairo_save) \
    X(L, cairo_scale) \
    X(L, cairo_select_font_face) \
    X(L, cairo_set_dash) \
    X(L, cairo_set_fill_rule) \
    X(L, cairo_set_font_size) \
    X(L, cairo_set_line_cap) \
    X(L, cairo_set_line_join) \
    X(L, cairo_set_line_width) \
    X(L, cairo_set_operator) \
    X(L, cairo_set_source) \
    X(L, cairo_set_source_rgb) \
    X(L, cairo_set_source_rgba) \
    X(L, cairo_set_source_surface) \
    X(L, cairo_show_text) \
    X(L, cairo_status) \
    X(L, cairo_status_to_string) \
    X(L, cairo_stroke) \
    X(L, cairo_stroke_preserve) \
    X(L, cairo_surface_destroy) \
    X(L, cairo_surface_flush) \
    X(L, cairo_surface_reference) \
    X(L, cairo_surface_status) \
    X(L, cairo_surface_write_to_png) \
    X(L, cairo_text_extents) \
    X(L, cairo_translate)
// clang-format on

TAZU_DELAYED_LIBRARY(tazu_cairo_library, "libcairo.so.2", TAZU_CAIRO_FUNCTIONS)

bool tazu_cairo_load_library(std::string &error)
{
    return tazu_platform_delayload(tazu_cairo_library, error);
}
