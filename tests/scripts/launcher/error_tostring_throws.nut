class Broken {
    function _tostring() { throw "no text" }
}
throw Broken()
