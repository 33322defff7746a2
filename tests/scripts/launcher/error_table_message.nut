throw { message = "disk full", unrelated = 1 }
