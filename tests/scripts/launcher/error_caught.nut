// A caught error is not reported.
try {
    throw { message = "handled" }
} catch (e) {
    print("caught " + e.message + "\n")
}
