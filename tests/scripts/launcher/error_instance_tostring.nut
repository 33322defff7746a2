class Failure {
    function _tostring() { return "failure as text" }
}
throw Failure()
