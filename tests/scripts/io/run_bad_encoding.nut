// The launcher rejects a script with a broken byte-order mark, saying why.
