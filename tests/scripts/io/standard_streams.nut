// stdin, stdout and stderr are files over the process's standard streams.
print(typeof stdout + " " + typeof stdin + " " + typeof stderr + "\n")
local line = stdin.readblob(5)
local text = ""
foreach (v in line) text += v.tochar()
print("read [" + text + "] eos " + stdin.eos() + "\n")
local rest = stdin.readblob(1000)
print("rest " + rest.len() + " eos " + stdin.eos() + "\n")
stdout.writen(0x4F, 'b')
stdout.writen(0x4B, 'b')
local b = blob()
b.writen(0x0A, 'b')
stdout.writeblob(b)
print(stdout.flush() + "\n")
// Closing a standard stream that the runtime does not own leaves it open.
stdout.close()
print("still open\n")
