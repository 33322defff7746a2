// methods: method calls and field access on class instances.
class Body {
    x = 0;
    y = 0;
    vx = 0;
    vy = 0;

    constructor(x, y, vx, vy) {
        this.x = x;
        this.y = y;
        this.vx = vx;
        this.vy = vy;
    }

    function move() {
        this.x = this.x + this.vx;
        this.y = this.y + this.vy;
        if (this.x < 0 || this.x > 1000) this.vx = -this.vx;
        if (this.y < 0 || this.y > 1000) this.vy = -this.vy;
    }

    function dist(o) {
        local dx = this.x - o.x, dy = this.y - o.y;
        if (dx < 0) dx = -dx;
        if (dy < 0) dy = -dy;
        return dx + dy;
    }
}

local n = 100, steps = 80000, total = 0;
local bodies = array(n);
for (local i = 0; i < n; i++)
    bodies[i] = Body(i * 7 % 1000, i * 13 % 1000, i % 5 + 1, i % 3 + 1);
for (local s = 0; s < steps; s++) {
    for (local i = 0; i < n; i++) bodies[i].move();
    total += bodies[s % n].dist(bodies[(s * 7 + 3) % n]);
}
print("" + total + "\n");
