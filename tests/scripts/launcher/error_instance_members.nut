// Class members are found like any lookup: an instance shaped like a GError
// reports domain, code and message.
class IOError {
    domain = "g-io-error-quark"
    code = 14
    message = null
    constructor(text) { message = text }
}
throw IOError("permission denied")
