print("this script must not run\n")
