// The cairo binding: script classes `Context`, `Surface` and `Pattern` whose
// instances each own one cairo reference (dropped by the instance's release
// hook), the surface factory of the `cairo` namespace, and the functions
// through which the GObject bridge turns cairo pointers that cross from
// native libraries into instances of these same classes.
//
// Each class carries a type tag of its own, so a method only ever sees a
// pointer of its own kind: a surface passed where a context is expected is
// refused instead of being handed to cairo as the wrong structure.
//
// cairo records failures in the object (a context, surface or pattern in an
// error state ignores later calls). Every method other than `status` checks
// the object's status after its call and raises cairo's text for a failure,
// so drawing errors surface where they happen; `status` still reads the
// state without raising. Enumerated arguments are range-checked before they
// reach cairo, whose backends do not expect values outside their enums.
//
// Everything here runs on the thread that runs the VM.
#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "tazu_gi.h"
#include "tazu_modules.h"

namespace
{

// Type tags: the addresses identify the classes.
char context_tag, surface_tag, pattern_tag;

// Each value indexes the table in kind_info, so the order of the enumerators must match the order
// of its entries.
enum class CairoKind { Context, Surface, Pattern };

// Data for each kind: the key under which its class is stored, the messages it raises, and the tag
// address that sq_getinstanceup compares.
struct KindInfo {
    const char *key;         // in tazu_classes and tazu_cairo_classes
    const char *missing;     // raised when the class is not registered
    const char *this_error;  // raised for a wrong `this`
    const char *param_error; // raised for a wrong argument
    void *tag;
};

const KindInfo &kind_info(CairoKind kind)
{
    static const KindInfo infos[] = {
        {"cairo.Context", "cairo: Context class not registered",
         "cairo: 'this' is not a cairo.Context", "cairo: expected cairo.Context", &context_tag},
        {"cairo.Surface", "cairo: Surface class not registered", "cairo: expected cairo.Surface",
         "cairo: expected cairo.Surface", &surface_tag},
        {"cairo.Pattern", "cairo: Pattern class not registered", "cairo: expected cairo.Pattern",
         "cairo: expected cairo.Pattern", &pattern_tag},
    };
    return infos[static_cast<int>(kind)];
}

// Drops one reference with the kind's own destroy function; push_owned uses it for a reference it
// was handed but cannot wrap.
void destroy_object(CairoKind kind, void *object)
{
    switch (kind) {
    case CairoKind::Context: cairo_destroy(static_cast<cairo_t *>(object)); break;
    case CairoKind::Surface: cairo_surface_destroy(static_cast<cairo_surface_t *>(object)); break;
    case CairoKind::Pattern: cairo_pattern_destroy(static_cast<cairo_pattern_t *>(object)); break;
    }
}

// Adds one reference, so that push_with_ownership can give the new instance a reference of its own
// while the caller keeps theirs.
void reference_object(CairoKind kind, void *object)
{
    switch (kind) {
    case CairoKind::Context: cairo_reference(static_cast<cairo_t *>(object)); break;
    case CairoKind::Surface: cairo_surface_reference(static_cast<cairo_surface_t *>(object)); break;
    case CairoKind::Pattern: cairo_pattern_reference(static_cast<cairo_pattern_t *>(object)); break;
    }
}

// Release hook, run when an instance is released; it drops the one reference the instance owns,
// and does nothing when no object was ever set.
SQInteger release_context(SQUserPointer p, SQInteger)
{
    if (p)
        cairo_destroy(static_cast<cairo_t *>(p));
    return 1;
}
SQInteger release_surface(SQUserPointer p, SQInteger)
{
    if (p)
        cairo_surface_destroy(static_cast<cairo_surface_t *>(p));
    return 1;
}
SQInteger release_pattern(SQUserPointer p, SQInteger)
{
    if (p)
        cairo_pattern_destroy(static_cast<cairo_pattern_t *>(p));
    return 1;
}

SQRELEASEHOOK release_hook(CairoKind kind)
{
    switch (kind) {
    case CairoKind::Context: return release_context;
    case CairoKind::Surface: return release_surface;
    case CairoKind::Pattern: return release_pattern;
    }
    // Reached only for a value outside the enum.
    return nullptr;
}

// Pushes the registry's table of the cairo classes, building the classes
// first when they were not yet.
void push_class_table(HSQUIRRELVM vm);

// Pushes a new instance owning `object` (one reference the caller hands
// over). Without a registered class the object is destroyed and an error
// raised. Null gives null.
SQRESULT push_owned(HSQUIRRELVM vm, CairoKind kind, void *object)
{
    // A null object becomes a script null rather than an error.
    if (!object) {
        sq_pushnull(vm);
        return SQ_OK;
    }
    const KindInfo &info = kind_info(kind);
    // The recorded top lets both the failure path and the success path leave exactly zero or one
    // value above it.
    SQInteger top = sq_gettop(vm);
    push_class_table(vm);
    sq_pushstring(vm, info.key, -1);
    // Short-circuits: the key must exist, must hold a class, and the class must produce an
    // instance, which lands above the class.
    bool found = SQ_SUCCEEDED(sq_rawget(vm, -2)) && sq_gettype(vm, -1) == SQT_CLASS &&
                 SQ_SUCCEEDED(sq_createinstance(vm, -1));
    if (!found) {
        sq_settop(vm, top);
        // The handed-over reference is destroyed on failure too, so a caller never frees it after
        // calling push_owned, whatever the result.
        destroy_object(kind, object);
        return sq_throwerror(vm, info.missing);
    }
    // The user pointer is set before the release hook, so the hook always finds the object it must
    // drop.
    sq_setinstanceup(vm, -1, object);
    sq_setreleasehook(vm, -1, release_hook(kind));
    // Keep only the instance: the class table and the class lie below it.
    while (sq_gettop(vm) > top + 1)
        sq_remove(vm, -2);
    return SQ_OK;
}

SQRESULT push_with_ownership(HSQUIRRELVM vm, CairoKind kind, void *object, bool owned)
{
    // With owned false the caller keeps its reference, so one is added for the instance;
    // context_get_target uses this for the context's target surface.
    if (object && !owned)
        reference_object(kind, object);
    return push_owned(vm, kind, object);
}

// The cairo object of the instance at `index` when it is of `kind`; null
// otherwise (no error raised).
void *object_at(HSQUIRRELVM vm, SQInteger index, CairoKind kind)
{
    // An index beyond the top, or a value that is no instance, gives null instead of reading a
    // slot that is absent. The tag makes the lookup fail for an instance of another class, such as
    // a Surface passed where a Context is expected.
    if (index > sq_gettop(vm) || sq_gettype(vm, index) != SQT_INSTANCE)
        return nullptr;
    SQUserPointer pointer = nullptr;
    if (SQ_FAILED(sq_getinstanceup(vm, index, &pointer, kind_info(kind).tag, SQFalse)))
        return nullptr;
    return pointer;
}

// --- Argument readers: positions count `this` as #1 --------------------------

SQRESULT raise_argument(HSQUIRRELVM vm, const char *what, SQInteger position)
{
    // snprintf truncates anything beyond 63 characters; a typical message is "cairo: expected
    // numeric argument #3".
    char message[64];
    std::snprintf(message, sizeof message, "cairo: expected %s argument #%d", what,
                  static_cast<int>(position));
    return sq_throwerror(vm, message);
}

bool read_number(HSQUIRRELVM vm, SQInteger position, double &out)
{
    // A missing argument counts as null and fails the type test; only floats and integers pass, so
    // 3 is read as 3.0.
    SQObjectType kind = position <= sq_gettop(vm) ? sq_gettype(vm, position) : SQT_NULL;
    SQFloat value = 0;
    if ((kind != SQT_FLOAT && kind != SQT_INTEGER) ||
        SQ_FAILED(sq_getfloat(vm, position, &value))) {
        raise_argument(vm, "numeric", position);
        return false;
    }
    out = static_cast<double>(value);
    return true;
}

bool read_numbers(HSQUIRRELVM vm, SQInteger first, double *out, size_t count)
{
    // Reads positions first to first + count - 1 and stops at the first bad one, with its error
    // already raised; rectangle reads positions 2 to 5.
    for (size_t i = 0; i < count; i++) {
        if (!read_number(vm, first + static_cast<SQInteger>(i), out[i]))
            return false;
    }
    return true;
}

bool read_integer(HSQUIRRELVM vm, SQInteger position, SQInteger &out)
{
    if (position > sq_gettop(vm) || SQ_FAILED(sq_getinteger(vm, position, &out))) {
        raise_argument(vm, "integer", position);
        return false;
    }
    return true;
}

// An integer argument that names a value of a cairo enum (first..last).
bool read_enum(HSQUIRRELVM vm, SQInteger position, SQInteger first, SQInteger last,
               const char *what, int &out)
{
    SQInteger value;
    if (!read_integer(vm, position, value))
        return false;
    // set_line_cap(5) is above CAIRO_LINE_CAP_SQUARE and raises "cairo: invalid line cap 5
    // (argument #2)".
    if (value < first || value > last) {
        char message[96];
        std::snprintf(message, sizeof message, "cairo: invalid %s %lld (argument #%d)", what,
                      static_cast<long long>(value), static_cast<int>(position));
        sq_throwerror(vm, message);
        return false;
    }
    // After the range check the value fits the enum, so the cast to int keeps it.
    out = static_cast<int>(value);
    return true;
}

bool read_string(HSQUIRRELVM vm, SQInteger position, const char *&out)
{
    // Only real strings pass; numbers are not converted. The pointer refers to the string in the
    // argument slot, which stays on the stack for the whole call.
    if (position > sq_gettop(vm) || sq_gettype(vm, position) != SQT_STRING ||
        SQ_FAILED(sq_getstring(vm, position, &out))) {
        raise_argument(vm, "string", position);
        return false;
    }
    return true;
}

// --- Status checks -------------------------------------------------------

SQInteger raise_status(HSQUIRRELVM vm, cairo_status_t status)
{
    // cairo_status_to_string returns fixed text, so nothing needs freeing.
    return sq_throwerror(vm, cairo_status_to_string(status));
}

// Returns `pushed` when the object is fine, else raises its status text.
SQInteger checked(HSQUIRRELVM vm, cairo_t *cr, SQInteger pushed)
{
    // pushed is the number of values the member itself returns: 0 when it pushed nothing, 1 after
    // pushing a result.
    cairo_status_t status = cairo_status(cr);
    return status == CAIRO_STATUS_SUCCESS ? pushed : raise_status(vm, status);
}
SQInteger checked(HSQUIRRELVM vm, cairo_surface_t *surface, SQInteger pushed)
{
    cairo_status_t status = cairo_surface_status(surface);
    return status == CAIRO_STATUS_SUCCESS ? pushed : raise_status(vm, status);
}
SQInteger checked(HSQUIRRELVM vm, cairo_pattern_t *pattern, SQInteger pushed)
{
    cairo_status_t status = cairo_pattern_status(pattern);
    return status == CAIRO_STATUS_SUCCESS ? pushed : raise_status(vm, status);
}

// `this` as the object of `kind`, or null with the class's message raised.
template <typename T> T *this_object(HSQUIRRELVM vm, CairoKind kind)
{
    // Reads slot 1; a wrong or missing `this` raises the kind's this_error and gives null, which
    // callers answer with SQ_ERROR.
    void *object = object_at(vm, 1, kind);
    if (!object)
        sq_throwerror(vm, kind_info(kind).this_error);
    return static_cast<T *>(object);
}

cairo_t *this_context(HSQUIRRELVM vm)
{
    return this_object<cairo_t>(vm, CairoKind::Context);
}
cairo_surface_t *this_surface(HSQUIRRELVM vm)
{
    return this_object<cairo_surface_t>(vm, CairoKind::Surface);
}
cairo_pattern_t *this_pattern(HSQUIRRELVM vm)
{
    return this_object<cairo_pattern_t>(vm, CairoKind::Pattern);
}

// --- Members made from a cairo function and a number of numeric arguments --

template <auto F, typename T, size_t... I>
void apply_numbers(T *object, const double *args, std::index_sequence<I...>)
{
    // Expands args[0] to args[N-1] into F's parameter list; with N = 5, arc calls cairo_arc(cr,
    // xc, yc, radius, angle1, angle2) with the values from positions 2 to 6, and with N = 0 only
    // the object is passed.
    F(object, args[I]...);
}

// A Context member calling F(cr, N numbers) with nothing returned.
template <auto F, size_t N> SQInteger context_numbers(HSQUIRRELVM vm)
{
    cairo_t *cr = this_context(vm);
    if (!cr)
        return SQ_ERROR;
    // The array has at least one element because C++ allows no zero-length array; with N = 0,
    // read_numbers reads nothing.
    double args[N > 0 ? N : 1];
    if (!read_numbers(vm, 2, args, N))
        return SQ_ERROR;
    apply_numbers<F>(cr, args, std::make_index_sequence<N>());
    return checked(vm, cr, 0);
}

template <auto F, size_t N> SQInteger pattern_numbers(HSQUIRRELVM vm)
{
    cairo_pattern_t *pattern = this_pattern(vm);
    if (!pattern)
        return SQ_ERROR;
    // add_color_stop_rgba reads offset, red, green, blue and alpha from positions 2 to 6.
    double args[N];
    if (!read_numbers(vm, 2, args, N))
        return SQ_ERROR;
    apply_numbers<F>(pattern, args, std::make_index_sequence<N>());
    return checked(vm, pattern, 0);
}

// A Pattern factory: F(N numbers) gives a new pattern (null gives null).
template <auto F, size_t N> SQInteger pattern_factory(HSQUIRRELVM vm)
{
    // Slot 1 is never examined, so the factory works when called on the class, as in
    // Pattern.create_linear(x0, y0, x1, y1); the numbers start at position 2.
    double args[N];
    if (!read_numbers(vm, 2, args, N))
        return SQ_ERROR;
    // The lambda, invoked at once, expands the array into F's arguments; unlike apply_numbers,
    // there is no object to pass first.
    cairo_pattern_t *pattern = [&]<size_t... I>(std::index_sequence<I...>)
    {
        return F(args[I]...);
    }
    (std::make_index_sequence<N>());
    // push_owned takes over the new pattern's reference, and a null pattern gives null. The
    // pattern's status is not checked here; status() reads it.
    if (SQ_FAILED(push_owned(vm, CairoKind::Pattern, pattern)))
        return SQ_ERROR;
    return 1;
}

// Names of enumerations in messages.
constexpr char kLineCap[] = "line cap", kLineJoin[] = "line join", kFillRule[] = "fill rule",
               kOperator[] = "operator";

// A Context setter of an enumerated value in first..last.
template <auto F, int First, int Last, typename E, const char *What>
SQInteger context_enum(HSQUIRRELVM vm)
{
    cairo_t *cr = this_context(vm);
    if (!cr)
        return SQ_ERROR;
    int value;
    if (!read_enum(vm, 2, First, Last, What, value))
        return SQ_ERROR;
    // The cast to E happens only after read_enum has accepted the value as within First to Last.
    F(cr, static_cast<E>(value));
    return checked(vm, cr, 0);
}

// --- Context members with their own shape ----------------------------------

SQInteger context_get_line_width(HSQUIRRELVM vm)
{
    cairo_t *cr = this_context(vm);
    if (!cr)
        return SQ_ERROR;
    // The width is pushed before the check, and the check returns 1 for it on success.
    sq_pushfloat(vm, static_cast<SQFloat>(cairo_get_line_width(cr)));
    return checked(vm, cr, 1);
}

SQInteger context_set_source(HSQUIRRELVM vm)
{
    cairo_t *cr = this_context(vm);
    if (!cr)
        return SQ_ERROR;
    // object_at raises nothing, so the message is raised here.
    auto *pattern = static_cast<cairo_pattern_t *>(object_at(vm, 2, CairoKind::Pattern));
    if (!pattern)
        return sq_throwerror(vm, "cairo: expected cairo.Pattern");
    cairo_set_source(cr, pattern);
    return checked(vm, cr, 0);
}

SQInteger context_set_source_surface(HSQUIRRELVM vm)
{
    cairo_t *cr = this_context(vm);
    if (!cr)
        return SQ_ERROR;
    auto *surface = static_cast<cairo_surface_t *>(object_at(vm, 2, CairoKind::Surface));
    if (!surface)
        return sq_throwerror(vm, "cairo: expected cairo.Surface");
    // set_source_surface(surface, x, y) takes its origin from positions 3 and 4.
    double xy[2];
    if (!read_numbers(vm, 3, xy, 2))
        return SQ_ERROR;
    cairo_set_source_surface(cr, surface, xy[0], xy[1]);
    return checked(vm, cr, 0);
}

// set_dash(dashes [, offset]); an empty array clears the dash pattern.
SQInteger context_set_dash(HSQUIRRELVM vm)
{
    cairo_t *cr = this_context(vm);
    if (!cr)
        return SQ_ERROR;
    if (sq_gettop(vm) < 2 || sq_gettype(vm, 2) != SQT_ARRAY)
        return sq_throwerror(vm, "cairo.set_dash: expected array argument #2");
    SQInteger size = sq_getsize(vm, 2);
    // The bound keeps the size within the int that cairo_set_dash takes (2147483647 is the largest
    // int).
    if (size < 0 || size > 2147483647)
        return sq_throwerror(vm, "cairo.set_dash: invalid dash array size");
    double offset = 0;
    // The offset is optional and stays 0 when absent.
    if (sq_gettop(vm) >= 3) {
        SQObjectType kind = sq_gettype(vm, 3);
        SQFloat value = 0;
        if ((kind != SQT_FLOAT && kind != SQT_INTEGER) || SQ_FAILED(sq_getfloat(vm, 3, &value)))
            return sq_throwerror(vm, "cairo.set_dash: expected numeric argument #3");
        offset = value;
    }
    std::vector<double> dashes;
    dashes.reserve(static_cast<size_t>(size));
    // The recorded top lets a failed element read drop whatever the rawget left behind.
    SQInteger top = sq_gettop(vm);
    for (SQInteger i = 0; i < size; i++) {
        sq_pushinteger(vm, i);
        SQFloat value = 0;
        // sq_rawget replaces the pushed index with the element, which is popped once read; [4,
        // 2.5] gives the dashes 4.0 and 2.5.
        bool ok = SQ_SUCCEEDED(sq_rawget(vm, 2));
        SQObjectType kind = ok ? sq_gettype(vm, -1) : SQT_NULL;
        ok = ok && (kind == SQT_FLOAT || kind == SQT_INTEGER) &&
             SQ_SUCCEEDED(sq_getfloat(vm, -1, &value));
        if (!ok) {
            sq_settop(vm, top);
            return sq_throwerror(vm, "cairo.set_dash: dash elements must be numeric");
        }
        sq_pop(vm, 1);
        dashes.push_back(value);
    }
    cairo_set_dash(cr, dashes.data(), static_cast<int>(size), offset);
    // Dash values cairo rejects put the context in an error state, which checked turns into a
    // raised error.
    return checked(vm, cr, 0);
}

SQInteger context_get_dash_count(HSQUIRRELVM vm)
{
    cairo_t *cr = this_context(vm);
    if (!cr)
        return SQ_ERROR;
    sq_pushinteger(vm, cairo_get_dash_count(cr));
    return checked(vm, cr, 1);
}

SQInteger context_get_dash(HSQUIRRELVM vm)
{
    cairo_t *cr = this_context(vm);
    if (!cr)
        return SQ_ERROR;
    // The count is read first to size the buffer that cairo_get_dash fills; a negative count is
    // treated as 0.
    int count = cairo_get_dash_count(cr);
    std::vector<double> dashes(static_cast<size_t>(count > 0 ? count : 0));
    double offset = 0;
    cairo_get_dash(cr, dashes.data(), &offset);
    // The result is a table: after set_dash([4, 2], 1), get_dash gives { dashes = [4.0, 2.0],
    // offset = 1.0 }.
    sq_newtable(vm);
    sq_pushstring(vm, "dashes", -1);
    sq_newarray(vm, 0);
    for (double d : dashes) {
        sq_pushfloat(vm, static_cast<SQFloat>(d));
        sq_arrayappend(vm, -2);
    }
    sq_newslot(vm, -3, SQFalse);
    sq_pushstring(vm, "offset", -1);
    sq_pushfloat(vm, static_cast<SQFloat>(offset));
    sq_newslot(vm, -3, SQFalse);
    return checked(vm, cr, 1);
}

SQInteger context_select_font_face(HSQUIRRELVM vm)
{
    cairo_t *cr = this_context(vm);
    if (!cr)
        return SQ_ERROR;
    const char *family;
    int slant, weight;
    // Family, slant and weight are read in order, and reading stops at the first failure, with its
    // message raised.
    if (!read_string(vm, 2, family) ||
        !read_enum(vm, 3, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_SLANT_OBLIQUE, "font slant", slant) ||
        !read_enum(vm, 4, CAIRO_FONT_WEIGHT_NORMAL, CAIRO_FONT_WEIGHT_BOLD, "font weight", weight))
        return SQ_ERROR;
    cairo_select_font_face(cr, family, static_cast<cairo_font_slant_t>(slant),
                           static_cast<cairo_font_weight_t>(weight));
    return checked(vm, cr, 0);
}

SQInteger context_show_text(HSQUIRRELVM vm)
{
    cairo_t *cr = this_context(vm);
    const char *text;
    if (!cr || !read_string(vm, 2, text))
        return SQ_ERROR;
    cairo_show_text(cr, text);
    return checked(vm, cr, 0);
}

SQInteger context_text_extents(HSQUIRRELVM vm)
{
    cairo_t *cr = this_context(vm);
    const char *text;
    if (!cr || !read_string(vm, 2, text))
        return SQ_ERROR;
    // Zero-initialised, so every field holds a defined value before the call.
    cairo_text_extents_t extents = {};
    cairo_text_extents(cr, text, &extents);
    const std::pair<const char *, double> fields[] = {
        {"x_bearing", extents.x_bearing}, {"y_bearing", extents.y_bearing},
        {"width", extents.width},         {"height", extents.height},
        {"x_advance", extents.x_advance}, {"y_advance", extents.y_advance}};
    // Each of the six fields becomes a table slot of the same name.
    sq_newtable(vm);
    for (const auto &[key, value] : fields) {
        sq_pushstring(vm, key, -1);
        sq_pushfloat(vm, static_cast<SQFloat>(value));
        sq_newslot(vm, -3, SQFalse);
    }
    return checked(vm, cr, 1);
}

SQInteger context_status(HSQUIRRELVM vm)
{
    cairo_t *cr = this_context(vm);
    if (!cr)
        return SQ_ERROR;
    // Unlike the other members, this pushes the status as an integer and never raises; 0 is
    // CAIRO_STATUS_SUCCESS.
    sq_pushinteger(vm, cairo_status(cr));
    return 1;
}

SQInteger context_get_target(HSQUIRRELVM vm)
{
    cairo_t *cr = this_context(vm);
    if (!cr)
        return SQ_ERROR;
    // The target is passed with owned false, so each call gives a new instance holding its own
    // reference to the same surface.
    if (SQ_FAILED(push_with_ownership(vm, CairoKind::Surface, cairo_get_target(cr), false)))
        return SQ_ERROR;
    return 1;
}

// Context.create(surface)
SQInteger context_create(HSQUIRRELVM vm)
{
    // `this` is never examined, so create works on the class: Context.create(surface).
    auto *surface = static_cast<cairo_surface_t *>(object_at(vm, 2, CairoKind::Surface));
    if (!surface)
        return sq_throwerror(vm, "cairo: expected cairo.Surface");
    cairo_t *cr = cairo_create(surface);
    // A context in an error state is destroyed here and reported, so a script never holds one from
    // create.
    if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        if (cr)
            cairo_destroy(cr);
        return sq_throwerror(vm, "cairo_create() failed");
    }
    // push_owned takes the single reference cairo_create returned.
    if (SQ_FAILED(push_owned(vm, CairoKind::Context, cr)))
        return SQ_ERROR;
    return 1;
}

// --- Surface members ---------------------------------------------------------

SQInteger surface_write_to_png(HSQUIRRELVM vm)
{
    cairo_surface_t *surface = this_surface(vm);
    const char *path;
    if (!surface || !read_string(vm, 2, path))
        return SQ_ERROR;
    // The PNG writer returns its status instead of recording it in the surface, so it is tested
    // here rather than through checked.
    cairo_status_t status = cairo_surface_write_to_png(surface, path);
    if (status != CAIRO_STATUS_SUCCESS)
        return raise_status(vm, status);
    return 0;
}

template <int (*F)(cairo_surface_t *)> SQInteger surface_integer(HSQUIRRELVM vm)
{
    cairo_surface_t *surface = this_surface(vm);
    if (!surface)
        return SQ_ERROR;
    // F is cairo's image-surface width or height getter, pushed as an integer.
    sq_pushinteger(vm, F(surface));
    return checked(vm, surface, 1);
}

SQInteger surface_flush(HSQUIRRELVM vm)
{
    cairo_surface_t *surface = this_surface(vm);
    if (!surface)
        return SQ_ERROR;
    cairo_surface_flush(surface);
    return checked(vm, surface, 0);
}

SQInteger surface_status(HSQUIRRELVM vm)
{
    cairo_surface_t *surface = this_surface(vm);
    if (!surface)
        return SQ_ERROR;
    // Pushes the status without raising, as context_status does.
    sq_pushinteger(vm, cairo_surface_status(surface));
    return 1;
}

// --- Pattern members ---------------------------------------------------------

SQInteger pattern_status(HSQUIRRELVM vm)
{
    cairo_pattern_t *pattern = this_pattern(vm);
    if (!pattern)
        return SQ_ERROR;
    // Pushes the status without raising, as context_status does.
    sq_pushinteger(vm, cairo_pattern_status(pattern));
    return 1;
}

// cairo.image_surface_create(format, width, height)
SQInteger image_surface_create(HSQUIRRELVM vm)
{
    SQInteger format, width, height;
    // The three integers come from positions 2 to 4; `this` is ignored.
    if (!read_integer(vm, 2, format) || !read_integer(vm, 3, width) || !read_integer(vm, 4, height))
        return SQ_ERROR;
    // Values outside int would wrap into other valid sizes or formats.
    if (format < INT32_MIN || format > INT32_MAX || width < 0 || width > INT32_MAX || height < 0 ||
        height > INT32_MAX)
        return raise_status(vm, CAIRO_STATUS_INVALID_SIZE);
    // format is only bounded to int; cairo reports a format outside its enum through the surface
    // status tested below.
    cairo_surface_t *surface = cairo_image_surface_create(
        static_cast<cairo_format_t>(format), static_cast<int>(width), static_cast<int>(height));
    if (!surface)
        return sq_throwerror(vm, "image_surface_create: alloc failed");
    cairo_status_t status = cairo_surface_status(surface);
    // A surface in an error state is destroyed and its status text raised.
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return raise_status(vm, status);
    }
    if (SQ_FAILED(push_owned(vm, CairoKind::Surface, surface)))
        return SQ_ERROR;
    return 1;
}

// Maps each script name to its native; the template arguments fix how many numbers a member reads.
// set_dash and set_dashes share one native.
const TazuModuleFunction context_members[] = {
    {"save", context_numbers<cairo_save, 0>},
    {"restore", context_numbers<cairo_restore, 0>},
    {"new_path", context_numbers<cairo_new_path, 0>},
    {"new_sub_path", context_numbers<cairo_new_sub_path, 0>},
    {"close_path", context_numbers<cairo_close_path, 0>},
    {"fill", context_numbers<cairo_fill, 0>},
    {"fill_preserve", context_numbers<cairo_fill_preserve, 0>},
    {"stroke", context_numbers<cairo_stroke, 0>},
    {"stroke_preserve", context_numbers<cairo_stroke_preserve, 0>},
    {"paint", context_numbers<cairo_paint, 0>},
    {"clip", context_numbers<cairo_clip, 0>},
    {"clip_preserve", context_numbers<cairo_clip_preserve, 0>},
    {"reset_clip", context_numbers<cairo_reset_clip, 0>},
    {"identity_matrix", context_numbers<cairo_identity_matrix, 0>},
    {"paint_with_alpha", context_numbers<cairo_paint_with_alpha, 1>},
    {"set_font_size", context_numbers<cairo_set_font_size, 1>},
    {"rotate", context_numbers<cairo_rotate, 1>},
    {"set_line_width", context_numbers<cairo_set_line_width, 1>},
    {"get_line_width", context_get_line_width},
    {"set_source_rgb", context_numbers<cairo_set_source_rgb, 3>},
    {"set_source_rgba", context_numbers<cairo_set_source_rgba, 4>},
    {"set_source", context_set_source},
    {"set_source_surface", context_set_source_surface},
    {"set_line_cap", context_enum<cairo_set_line_cap, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_SQUARE,
                                  cairo_line_cap_t, kLineCap>},
    {"set_line_join", context_enum<cairo_set_line_join, CAIRO_LINE_JOIN_MITER,
                                   CAIRO_LINE_JOIN_BEVEL, cairo_line_join_t, kLineJoin>},
    {"set_fill_rule", context_enum<cairo_set_fill_rule, CAIRO_FILL_RULE_WINDING,
                                   CAIRO_FILL_RULE_EVEN_ODD, cairo_fill_rule_t, kFillRule>},
    {"set_operator", context_enum<cairo_set_operator, CAIRO_OPERATOR_CLEAR,
                                  CAIRO_OPERATOR_HSL_LUMINOSITY, cairo_operator_t, kOperator>},
    {"set_dash", context_set_dash},
    {"set_dashes", context_set_dash},
    {"get_dash_count", context_get_dash_count},
    {"get_dash", context_get_dash},
    {"move_to", context_numbers<cairo_move_to, 2>},
    {"line_to", context_numbers<cairo_line_to, 2>},
    {"rel_move_to", context_numbers<cairo_rel_move_to, 2>},
    {"rel_line_to", context_numbers<cairo_rel_line_to, 2>},
    {"translate", context_numbers<cairo_translate, 2>},
    {"scale", context_numbers<cairo_scale, 2>},
    {"arc", context_numbers<cairo_arc, 5>},
    {"arc_negative", context_numbers<cairo_arc_negative, 5>},
    {"curve_to", context_numbers<cairo_curve_to, 6>},
    {"rectangle", context_numbers<cairo_rectangle, 4>},
    {"select_font_face", context_select_font_face},
    {"show_text", context_show_text},
    {"text_extents", context_text_extents},
    {"status", context_status},
    {"get_target", context_get_target},
    {"create", context_create},
};

// get_width and get_height use cairo's image-surface getters.
const TazuModuleFunction surface_members[] = {
    {"write_to_png", surface_write_to_png},
    {"get_width", surface_integer<cairo_image_surface_get_width>},
    {"get_height", surface_integer<cairo_image_surface_get_height>},
    {"flush", surface_flush},
    {"status", surface_status},
};

// The factories are members of the class too, called as Pattern.create_rgb(r, g, b) and so on.
const TazuModuleFunction pattern_members[] = {
    {"add_color_stop_rgb", pattern_numbers<cairo_pattern_add_color_stop_rgb, 4>},
    {"add_color_stop_rgba", pattern_numbers<cairo_pattern_add_color_stop_rgba, 5>},
    {"status", pattern_status},
    {"create_rgb", pattern_factory<cairo_pattern_create_rgb, 3>},
    {"create_rgba", pattern_factory<cairo_pattern_create_rgba, 4>},
    {"create_linear", pattern_factory<cairo_pattern_create_linear, 4>},
    {"create_radial", pattern_factory<cairo_pattern_create_radial, 6>},
};

// Builds one class with its members and type tag, and enters it in
// `tazu_classes` and in the table at absolute index `registry_table`.
template <size_t N>
void register_class(HSQUIRRELVM vm, SQInteger registry_table, CairoKind kind,
                    const TazuModuleFunction (&members)[N])
{
    const KindInfo &info = kind_info(kind);
    sq_newclass(vm, SQFalse);
    // The tag is set before anything can create an instance, so object_at can tell the classes
    // apart.
    sq_settypetag(vm, -1, info.tag);
    tazu_module_add_functions(vm, members);
    // The class is passed by absolute index, which later pushes do not shift.
    tazu_gi_object_register_class(vm, info.key, sq_gettop(vm));
    sq_pushstring(vm, info.key, -1);
    // The class is duplicated so the rawset consumes the copy; the pop then removes the original.
    sq_push(vm, -2);
    sq_rawset(vm, registry_table);
    sq_pop(vm, 1);
}

void push_class_table(HSQUIRRELVM vm)
{
    // The absolute index where the registry table will land, valid however much is pushed above
    // it.
    SQInteger registry = sq_gettop(vm) + 1;
    sq_pushregistrytable(vm);
    sq_pushstring(vm, "tazu_cairo_classes", -1);
    // A failed lookup, or an entry that is no table, leads to rebuilding the classes, after the
    // error is cleared.
    if (SQ_FAILED(sq_rawget(vm, registry)) || sq_gettype(vm, -1) != SQT_TABLE) {
        sq_reseterror(vm);
        // Dropping back to the registry table discards whatever the failed lookup left.
        sq_settop(vm, registry);
        sq_pushstring(vm, "tazu_cairo_classes", -1);
        sq_newtable(vm);
        SQInteger classes = sq_gettop(vm);
        register_class(vm, classes, CairoKind::Context, context_members);
        register_class(vm, classes, CairoKind::Surface, surface_members);
        register_class(vm, classes, CairoKind::Pattern, pattern_members);
        // The new table is stored and then fetched again, so both paths end with the registry
        // table and the classes table above it.
        sq_rawset(vm, registry);
        sq_pushstring(vm, "tazu_cairo_classes", -1);
        sq_rawget(vm, registry);
    }
    // Removing the registry table leaves only the classes table, one slot above the caller's top.
    sq_remove(vm, registry);
}

} // namespace

void tazu_cairo_register(HSQUIRRELVM vm)
{
    // Builds the classes at once; a later call finds the stored table instead of building them
    // again.
    push_class_table(vm);
    sq_pop(vm, 1);
}

SQRESULT tazu_cairo_overlay_namespace(HSQUIRRELVM vm, SQInteger table)
{
    std::string error;
    // Without the library nothing is added, and the loader's message is raised with "tazu: " in
    // front.
    if (!tazu_cairo_load_library(error)) {
        error.insert(0, "tazu: ");
        return sq_throwerror(vm, error.c_str());
    }
    SQInteger top = sq_gettop(vm);
    // A negative index is made absolute before anything is pushed: with top 5, table -1 gives 5.
    SQInteger absolute = table < 0 ? top + table + 1 : table;
    static const struct {
        const char *slot;
        const char *key;
    } classes[] = {
        {"Context", "cairo.Context"}, {"Surface", "cairo.Surface"}, {"Pattern", "cairo.Pattern"}};
    push_class_table(vm);
    for (const auto &cls : classes) {
        sq_pushstring(vm, cls.slot, -1);
        sq_pushstring(vm, cls.key, -1);
        // Looks up the key in the class table three slots down and stores the class under its
        // short name in the namespace; anything a skipped entry leaves is cleared by the settop
        // below.
        if (SQ_SUCCEEDED(sq_rawget(vm, -3)) && sq_gettype(vm, -1) == SQT_CLASS)
            sq_rawset(vm, absolute);
        else
            sq_pop(vm, 1);
    }
    sq_settop(vm, top);
    // image_surface_create becomes a plain function of the namespace.
    sq_pushstring(vm, "image_surface_create", -1);
    sq_newclosure(vm, image_surface_create, 0);
    sq_setnativeclosurename(vm, -1, "image_surface_create");
    sq_rawset(vm, absolute);
    sq_settop(vm, top);
    return SQ_OK;
}

// owned says whether the caller's reference passes to the instance or a new one is taken.
SQRESULT tazu_cairo_push_context(HSQUIRRELVM vm, cairo_t *cr, bool owned)
{
    return push_with_ownership(vm, CairoKind::Context, cr, owned);
}

SQRESULT tazu_cairo_push_surface(HSQUIRRELVM vm, cairo_surface_t *surface, bool owned)
{
    return push_with_ownership(vm, CairoKind::Surface, surface, owned);
}

SQRESULT tazu_cairo_push_pattern(HSQUIRRELVM vm, cairo_pattern_t *pattern, bool owned)
{
    return push_with_ownership(vm, CairoKind::Pattern, pattern, owned);
}

bool tazu_cairo_try_push_foreign(HSQUIRRELVM vm, const char *name, void *pointer, bool owned,
                                 SQRESULT *result)
{
    // The name is compared with the three class keys; false means the pointer is of none of these
    // kinds and the caller must handle it elsewhere.
    static const CairoKind kinds[] = {CairoKind::Context, CairoKind::Surface, CairoKind::Pattern};
    for (CairoKind kind : kinds) {
        if (std::strcmp(name, kind_info(kind).key) == 0) {
            // The library that made the object has cairo in the process
            // already; this only fills the stubs' slots.
            std::string error;
            // When the name matches, the call always returns true: the push result, or the raised
            // load error, goes to result when result is non-null.
            SQRESULT res = tazu_cairo_load_library(error)
                               ? push_with_ownership(vm, kind, pointer, owned)
                               : sq_throwerror(vm, ("tazu: " + error).c_str());
            if (result)
                *result = res;
            return true;
        }
    }
    return false;
}
