// `await` belongs to the body of the async function itself, not to a plain
// function nested in it; the error is reported just after the keyword.
print("never printed\n")
async function outer() {
    local inner = function() {
        return await task()
    }
    return inner
}
