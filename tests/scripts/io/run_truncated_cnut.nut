// The launcher rejects a truncated compiled script, saying why.
