// With its second argument true, loadfile prints compile errors as well.
try {
    loadfile("data/bad_syntax.nut", true)
} catch (e) {
    print("caught: " + e + "\n")
}
