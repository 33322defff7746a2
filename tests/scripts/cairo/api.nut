// The cairo classes' members, argument checks and error states.
local cairo = import("cairo");

function attempt(f) {
    try {
        local r = f();
        return "ok" + (r == null ? "" : ": " + r);
    } catch (e) {
        return "error: " + e;
    }
}

local surface = cairo.image_surface_create(0, 16, 16);
local cr = cairo.Context.create(surface);

// The namespace's classes are the ones registered at start-up.
print("classes: " + (cr instanceof cairo.Context) + " " + (surface instanceof cairo.Surface) +
      " " + (cairo.Pattern.create_rgb(0, 0, 0) instanceof cairo.Pattern) + "\n");
print("import again: " + (import("cairo").Context == cairo.Context) + "\n");

// Dashes.
print("dash count " + cr.get_dash_count() + "\n");
cr.set_dash([4, 2.5], 1);
local d = cr.get_dash();
print("dashes " + d.dashes.len() + ": " + d.dashes[0] + " " + d.dashes[1] + " offset " + d.offset + "\n");
cr.set_dashes([3]);
print("set_dashes: " + cr.get_dash_count() + " offset " + cr.get_dash().offset + "\n");
cr.set_dash([]);
d = cr.get_dash();
print("cleared: count " + cr.get_dash_count() + ", dashes " + d.dashes.len() + "\n");
foreach (f in [@() cr.set_dash(5), @() cr.set_dash([1, "x"]), @() cr.set_dash([1], "x"),
               @() cairo.Context.create(surface).set_dash([-1]), @() cr.set_dash()])
    print("set_dash: " + attempt(f) + "\n");

// Line width and enumerations.
cr.set_line_width(2.5);
print("line width " + cr.get_line_width() + "\n");
foreach (f in [@() cr.set_line_cap(2), @() cr.set_line_join(1), @() cr.set_fill_rule(1),
               @() cr.set_operator(2), @() cr.set_line_cap(3), @() cr.set_operator(-1),
               @() cr.set_operator(1000), @() cr.set_fill_rule("x"),
               @() cr.select_font_face("sans", 0, 1), @() cr.select_font_face("sans", 5, 0),
               @() cr.select_font_face(1, 0, 0)])
    print(attempt(f) + "\n");

// Text.
cr.select_font_face("sans", 0, 0);
cr.set_font_size(12);
local ext = cr.text_extents("Hi");
local keys = [];
foreach (k, v in ext) keys.append(k + "=" + typeof v);
keys.sort();
print("extents: " + keys.reduce(@(a, b) a + " " + b) + ", advance > 0: " + (ext.x_advance > 0) + "\n");
cr.move_to(1, 12);
cr.show_text("Hi");
print("show_text status " + cr.status() + "\n");

// Argument checks name the position (this is #1).
foreach (f in [@() cr.move_to(1), @() cr.move_to(1, "2"), @() cr.arc(1, 2, 3, 4, null),
               @() cr.curve_to(1, 2, 3, 4, 5, true), @() cr.set_line_cap(1.5 > 2 ? 1 : "a"),
               @() cr.show_text(5), @() cr.set_source(surface), @() cr.set_source_surface(cr, 0, 0),
               @() cr.set_source_surface(surface, 0), @() cairo.Context.create(cr),
               @() cairo.Context.create(), @() cairo.Pattern.create_rgb(1, 2),
               @() cairo.image_surface_create(0, 4), @() cairo.image_surface_create(0, "4", 4)])
    print(attempt(f) + "\n");

// `this` must be an object of the member's own class.
print(attempt(@() cairo.Context.fill.call(surface)) + "\n");
print(attempt(@() cairo.Context.fill.call(null)) + "\n");
print(attempt(@() cairo.Surface.flush.call(cr)) + "\n");
print(attempt(@() cairo.Pattern.status.call(cr)) + "\n");
print(attempt(@() cairo.Context.paint.call(cairo.Context())) + "\n");

// Patterns.
local radial = cairo.Pattern.create_radial(8, 8, 0, 8, 8, 8);
radial.add_color_stop_rgba(0, 1, 1, 1, 1);
radial.add_color_stop_rgba(1, 0, 0, 0, 0);
print("radial status " + radial.status() + "\n");
// A colour stop on a solid pattern puts it in an error state: raised.
local solid = cairo.Pattern.create_rgba(1, 0, 0, 0.5);
print(attempt(@() solid.add_color_stop_rgb(0, 1, 1, 1)) + "\n");
print("solid status " + solid.status() + "\n");

// Error states are raised with cairo's text and stay readable with status().
local broken = cairo.Context.create(cairo.image_surface_create(0, 4, 4));
print(attempt(@() broken.scale(0, 0)) + "\n");
print("status " + broken.status() + "\n");
print(attempt(@() broken.paint()) + "\n");
print(attempt(@() broken.restore()) + "\n");
local unbalanced = cairo.Context.create(surface);
print(attempt(@() unbalanced.restore()) + "\n");

// Surfaces: bad sizes and formats, PNG into a missing directory.
foreach (f in [@() cairo.image_surface_create(0, -1, 4), @() cairo.image_surface_create(77, 4, 4),
               @() cairo.image_surface_create(0, 1 << 40, 4),
               @() surface.write_to_png(getenv("TAZU_TEST_TMPDIR") + "/no/such/dir/x.png"),
               @() surface.write_to_png(null)])
    print(attempt(f) + "\n");

// get_target keeps the surface alive after the context is gone.
local target = cairo.Context.create(cairo.image_surface_create(1, 3, 5)).get_target();
collectgarbage();
print("target " + target.get_width() + "x" + target.get_height() + " status " + target.status() + "\n");
local c2 = cairo.Context.create(target);
c2.paint();
print("drawing on it: " + c2.status() + "\n");
