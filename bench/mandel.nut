// mandel: float arithmetic (Mandelbrot escape counts).
local w = 800, h = 800, maxiter = 100, sum = 0;
for (local y = 0; y < h; y++) {
    local ci = y * 2.0 / h - 1.0;
    for (local x = 0; x < w; x++) {
        local cr = x * 2.5 / w - 2.0;
        local zr = 0.0, zi = 0.0;
        local i = 0;
        while (i < maxiter) {
            local tr = zr * zr - zi * zi + cr;
            local ti = 2.0 * zr * zi + ci;
            zr = tr;
            zi = ti;
            if (zr * zr + zi * zi > 4.0) break;
            i++;
        }
        sum += i;
    }
}
print("" + sum + "\n");
