throw { message = "flagged", domain = "d", code = true }
