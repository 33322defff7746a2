// A connected pair of TCP sockets on the loopback interface, and
// tazu.socket_add_watch waking coroutines when a socket becomes readable:
// the listening socket for the connection, the accepted one for data.
local Gio = import("Gio");
local GLib = import("GLib");
local run = import("lib/main_loop.nut");
local IN = GLib.IOCondition.in;

foreach (call in [
    @() tazu.socket_add_watch(null, IN, @(s, c) false),
    @() tazu.socket_add_watch(Gio.Cancellable.new(), IN, @(s, c) false),
    @() tazu.socket_add_watch(Gio.Socket.new(Gio.SocketFamily.ipv4, Gio.SocketType.stream,
                                             Gio.SocketProtocol.tcp), "in", @(s, c) false),
    @() tazu.socket_add_watch(Gio.Socket.new(Gio.SocketFamily.ipv4, Gio.SocketType.stream,
                                             Gio.SocketProtocol.tcp), IN, 1),
    @() tazu.socket_add_watch(Gio.Socket.new(Gio.SocketFamily.ipv4, Gio.SocketType.stream,
                                             Gio.SocketProtocol.tcp), IN, @(s, c) false, 5),
]) {
    try {
        call();
    } catch (e) {
        print(e + "\n");
    }
}

local listener = Gio.Socket.new(Gio.SocketFamily.ipv4, Gio.SocketType.stream, Gio.SocketProtocol.tcp);
listener.bind(Gio.InetSocketAddress.new_from_string("127.0.0.1", 0), true);
listener.listen();

// A task that resolves with what `handler(socket, condition)` returns once
// the socket is readable.
local function readable(socket, handler) {
    local task = tazu.Task();
    tazu.socket_add_watch(socket, IN, function(s, condition) {
        task.resolve(handler(s, condition));
        return false;
    });
    return task;
}

async function main() {
    local accepted = readable(listener, function(socket, condition) {
        print("listener readable: same instance " + (socket == listener) + ", condition " + condition + "\n");
        return socket.accept(null);
    });
    local client = await Gio.SocketClient.new().connect_async(listener.get_local_address(), null);
    local server = await accepted;
    print("connected: " + (client instanceof Gio.SocketConnection) + " " + (server instanceof Gio.Socket) + "\n");
    // The connection must stay alive: freeing it closes its streams.
    local connection = server.connection_factory_create_connection();
    local input = connection.get_input_stream();

    // The handler runs again while it returns true: each line written by the
    // client wakes it, and it stops after the third.
    local lines = [];
    local all_read = tazu.Task();
    tazu.socket_add_watch(server, IN, function(socket, condition) {
        local data = input.read_bytes(64, null).get_data();
        lines.push(data);
        if (lines.len() < 3)
            return true;
        all_read.resolve(lines);
        return false;
    });
    local output = client.get_output_stream();
    foreach (line in ["one", "two", "three"]) {
        await output.write_bytes_async(GLib.Bytes.new(line), GLib.PRIORITY_DEFAULT);
        await 10; // one wake-up per line
    }
    print("read: " + (await all_read).reduce(@(a, b) a + " " + b) + "\n");

    // A watch whose cancellable is cancelled fires once more, then is gone.
    local stop = Gio.Cancellable.new();
    local woken = tazu.Task();
    local id = tazu.socket_add_watch(server, IN, function(socket, condition) {
        woken.resolve("cancelled " + stop.is_cancelled());
        return false;
    }, stop);
    stop.cancel();
    print("watch: " + (await woken) + ", source left " + tazu.source_remove(id) + "\n");

    // A removed watch never runs.
    local never = tazu.socket_add_watch(server, IN, function(socket, condition) {
        print("a removed watch ran\n");
        return false;
    });
    print("removed: " + tazu.source_remove(never) + "\n");
    await output.write_bytes_async(GLib.Bytes.new("end"), GLib.PRIORITY_DEFAULT);
    await 20;

    // The client closing its end makes the server's socket readable with
    // nothing to read.
    local eof = readable(server, @(socket, condition) input.read_bytes(64, null).get_size());
    input.read_bytes(64, null); // "end"
    await client.close_async(GLib.PRIORITY_DEFAULT);
    print("after close: " + (await eof) + " bytes\n");
    server.close();
    listener.close();

    // A watch still attached when the script ends goes with the runtime,
    // together with the socket it holds.
    local idle = Gio.Socket.new(Gio.SocketFamily.ipv4, Gio.SocketType.datagram, Gio.SocketProtocol.udp);
    tazu.socket_add_watch(idle, IN, @(socket, condition) true);
}

run(main());
