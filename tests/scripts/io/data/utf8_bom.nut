print("utf-8 with a byte-order mark: héllo\n")
return "bom"
