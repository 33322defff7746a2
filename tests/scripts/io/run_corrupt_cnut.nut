// The launcher rejects a compiled script of another format, saying why.
