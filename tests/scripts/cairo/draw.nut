// Draws into an image surface, writes it as PNG and reads the pixels back
// through GdkPixbuf; paths, fills, strokes, patterns and surfaces as sources.
local cairo = import("cairo");
local GdkPixbuf = import("GdkPixbuf");

local W = 40, H = 30;
local surface = cairo.image_surface_create(0 /* ARGB32 */, W, H);
print("surface " + surface.get_width() + "x" + surface.get_height() + " status " +
      surface.status() + "\n");
local cr = cairo.Context.create(surface);

// Opaque red background (integer arguments work like floats).
cr.set_source_rgb(1, 0, 0);
cr.paint();
// A blue square at (5, 5)-(15, 15).
cr.set_source_rgba(0.0, 0.0, 1.0, 1.0);
cr.rectangle(5, 5, 10, 10);
cr.fill();
// A green horizontal line along y = 25 from x = 20 to 40, two pixels wide.
cr.set_source(cairo.Pattern.create_rgb(0, 1, 0));
cr.set_line_width(2);
cr.move_to(20, 25);
cr.line_to(40, 25);
cr.stroke();
// A linear gradient from black to white across x 20..40, y 0..10.
local gradient = cairo.Pattern.create_linear(20, 0, 40, 0);
gradient.add_color_stop_rgb(0, 0, 0, 0);
gradient.add_color_stop_rgb(1, 1, 1, 1);
cr.set_source(gradient);
cr.rectangle(20, 0, 20, 10);
cr.fill();
// Half-transparent white over (0, 20)-(10, 30).
cr.save();
cr.rectangle(0, 20, 10, 10);
cr.clip();
cr.set_source_rgba(1, 1, 1, 0.5);
cr.paint();
cr.restore();
// Another surface as a source: a 2x2 yellow patch painted at (30, 14).
local patch = cairo.image_surface_create(0, 2, 2);
local pcr = cairo.Context.create(patch);
pcr.set_source_rgb(1, 1, 0);
pcr.paint();
cr.set_source_surface(patch, 30, 14);
cr.rectangle(30, 14, 2, 2);
cr.fill();
surface.flush();
print("context status " + cr.status() + "\n");

local path = getenv("TAZU_TEST_TMPDIR") + "/drawing.png";
surface.write_to_png(path);
local pixbuf = GdkPixbuf.Pixbuf.new_from_file(path);
print("png " + pixbuf.get_width() + "x" + pixbuf.get_height() + ", alpha " +
      pixbuf.get_has_alpha() + "\n");
local pixels = pixbuf.read_pixel_bytes().get_data();
local stride = pixbuf.get_rowstride();
local channels = pixbuf.get_n_channels();
local function pixel(x, y) {
    local at = y * stride + x * channels;
    local parts = [];
    for (local i = 0; i < channels; i++)
        parts.append((pixels[at + i] & 0xff).tostring());
    return format("(%d,%d) = %s", x, y, parts.reduce(@(a, b) a + " " + b));
}
foreach (p in [[0, 0], [10, 10], [4, 10], [15, 15], [30, 25], [30, 22], [20, 5], [39, 5],
               [5, 25], [30, 14], [31, 15], [32, 16]])
    print(pixel(p[0], p[1]) + "\n");
