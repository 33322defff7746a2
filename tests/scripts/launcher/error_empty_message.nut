// An empty message does not count: the value's string conversion is shown.
class Quiet {
    message = ""
    function _tostring() { return "quiet failure" }
}
throw Quiet()
