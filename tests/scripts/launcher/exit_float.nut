print("float\n")
return 3.9
