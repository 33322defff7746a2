// The math library: functions, their float or integer results, rounding,
// classification, the generator and the constants.
function attempt(f) {
    try {
        return f();
    } catch (e) {
        return "error: " + e;
    }
}

print(abs(-5) + " " + abs(4294967301) + " " + abs(-2147483648) + " " + typeof abs(-5) + " "
      + abs(3.7) + " " + abs(-3.7) + " " + abs(0) + "\n");
print(floor(2.5) + " " + typeof floor(2.5) + " " + ceil(2.5) + " " + typeof ceil(2) + " "
      + round(-2.5) + " " + round(2.5) + " " + round(0.4) + " " + trunc(-2.7) + " " + trunc(2.7) + "\n");
print(isnan(sqrt(-1)) + " " + isfinite(1e39) + " " + isinf(1e39) + " " + isinf(-1e39) + " "
      + isfinite(1.0) + " " + isnan(1) + " " + isinf(sqrt(-1)) + " " + isfinite(sqrt(-1)) + " "
      + isinf(3.4e38) + "\n");
print(sqrt(16) + " " + typeof sqrt(16) + " " + pow(2, 10) + " " + fmod(7, 3) + " " + fmod(-7.5, 2)
      + " " + hypot(3, 4) + " " + cbrt(27) + " " + fabs(-2) + " " + typeof fabs(-2) + "\n");
print(atan2(1, 0) + " " + (atan2(1, 0) == HALF_PI) + " " + atan2(0, 1) + " " + pow(2, -1) + "\n");
print(sin(0) + " " + cos(0) + " " + exp(0) + " " + log(E) + " " + log10(1000) + " " + log2(8) + " "
      + exp2(3) + " " + (log(0) < -1e38) + "\n");
print(log1p(0) + " " + expm1(0) + " " + sinh(0) + " " + cosh(0) + " " + tanh(0) + " " + asinh(0)
      + " " + acosh(1) + " " + atanh(0) + " " + tan(0) + " " + asin(0) + " " + acos(1) + " "
      + atan(0) + "\n");
print(format("%.8g %.8g %.8g %.8g %.8g %.7g %.8g", PI, E, TAU, HALF_PI, SQRT2, LN2, LN10) + "\n");
print(RAND_MAX + " " + typeof RAND_MAX + " " + typeof PI + " " + typeof E + "\n");

srand(42);
local first = rand();
srand(42);
print((first == rand()) + " " + typeof first + " " + typeof srand(1) + "\n");
local inrange = true;
for (local i = 0; i < 2000; i++) {
    local r = rand();
    if (r < 0 || r > RAND_MAX) inrange = false;
}
print(inrange + "\n");

print(attempt(function() { return sqrt("x"); }) + "\n");
print(attempt(function() { return sqrt(); }) + "\n");
print(attempt(function() { return pow(2); }) + "\n");
print(attempt(function() { return srand("x"); }) + "\n");
print(attempt(function() { return rand(1); }) + "\n");
