// Cairo instances passed to GObject libraries: Gdk draws a colour through a
// Context and reads a Surface's pixels back into a pixbuf.
local cairo = import("cairo");
local Gdk = import("Gdk", "4.0");

local surface = cairo.image_surface_create(0, 4, 4);
local cr = cairo.Context.create(surface);
local rgba = Gdk.RGBA();
rgba.parse("rgb(0,255,0)");
Gdk.cairo_set_source_rgba(cr, rgba);
cr.paint();
cr.set_source_rgb(0, 0, 1);
cr.rectangle(2, 2, 2, 2);
cr.fill();
surface.flush();

local pixbuf = Gdk.pixbuf_get_from_surface(surface, 0, 0, 4, 4);
local bytes = pixbuf.read_pixel_bytes().get_data();
local n = pixbuf.get_n_channels(), stride = pixbuf.get_rowstride();
foreach (p in [[0, 0], [1, 1], [3, 3]]) {
    local at = p[1] * stride + p[0] * n;
    print(format("(%d,%d): %d %d %d\n", p[0], p[1], bytes[at] & 0xff, bytes[at + 1] & 0xff,
                 bytes[at + 2] & 0xff));
}
// Something other than a cairo object is refused by the bridge.
try {
    Gdk.cairo_set_source_rgba(surface, rgba);
} catch (e) {
    print("surface as context: " + e + "\n");
}
