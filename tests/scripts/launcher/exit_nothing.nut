print("ran\n")
