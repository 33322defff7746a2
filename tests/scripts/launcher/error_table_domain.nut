throw { message = "not found", domain = "g-io-error-quark", code = 1 }
