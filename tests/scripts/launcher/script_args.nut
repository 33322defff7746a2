// Every argument after the script path reaches it as a string, options too.
print(vargv.len() + "\n")
foreach (i, a in vargv)
    print(i + ": " + typeof a + " [" + a + "]\n")
return vargv.len()
